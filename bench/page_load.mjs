// Time from process start to the page's DOMContentLoaded: the program headless in Chromium beside a plain
// static server of the same files (the peer), and the program's real window when a display is there.
import { join } from "node:path";
import { ROOT, BIN, TESTHOST, startHeadless, startProcess, launchChromium, tempHome, cleanupAll } from "../tests/e2e/harness.mjs";

const RUNS = 7;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function headless(page) {
  const start = performance.now();
  const app = await startHeadless();
  await page.goto(app.url, { waitUntil: "domcontentloaded" });
  const ms = performance.now() - start;
  await app.stop();
  return ms;
}

async function peer(page) {
  const start = performance.now();
  const server = startProcess(process.execPath, [join(ROOT, "bench/static_server.mjs"), join(ROOT, "ui/dist")]);
  const url = (await server.waitForLine(/^static /)).slice("static ".length);
  await page.goto(url, { waitUntil: "domcontentloaded" });
  const ms = performance.now() - start;
  await server.stop();
  return ms;
}

async function windowed() {
  const home = tempHome();
  const start = Date.now();
  const host = startProcess(TESTHOST, ["--page", "/bridge-check.html?report=1"], { env: home.env });
  const line = await host.waitForLine(/^probe-report /, 30000);
  const report = JSON.parse(line.slice("probe-report ".length));
  await host.stop();
  return report.result.domContentLoadedEpochMs - start;
}

try {
  const browser = await launchChromium();
  const page = await browser.newPage();
  const ours = [], theirs = [], window = [];
  for (let i = 0; i < RUNS; i++) {
    ours.push(await headless(page));
    theirs.push(await peer(page));
    if (process.env.DISPLAY) window.push(await windowed());
  }
  const a = median(ours), b = median(theirs);
  console.log(`start to DOMContentLoaded (median of ${RUNS}): headless Chromium ours ${a.toFixed(0)} ms, ` +
    `static server peer ${b.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}` +
    (window.length ? `; real window ${median(window).toFixed(0)} ms` : "; real window: no display"));
} finally {
  await cleanupAll();
}

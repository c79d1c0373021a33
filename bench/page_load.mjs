// Time from process start to the page's DOMContentLoaded: the program headless in Chromium beside a plain
// static server of the same files (the peer), and the program's real window when a display is there.
import { join } from "node:path";
import { ROOT, TESTHOST, startHeadless, startProcess, launchChromium, tempHome, cleanupAll } from "../tests/e2e/harness.mjs";
import { alternate } from "./side_by_side.mjs";

const RUNS = 7;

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
  const load = await alternate("page_load", () => headless(page), () => peer(page), RUNS);
  console.log(`start to DOMContentLoaded: headless Chromium ours ${load.oursMedian.toFixed(0)} ms, ` +
    `static server peer ${load.peerMedian.toFixed(0)} ms, ${load.ratioText}`);
  if (process.env.DISPLAY) {
    // The real window beside the same page in headless Chromium.
    const shown = await alternate("page_load", windowed, () => headless(page), RUNS);
    console.log(`start to DOMContentLoaded in the real window: ours ${shown.oursMedian.toFixed(0)} ms, ` +
      `headless Chromium ${shown.peerMedian.toFixed(0)} ms, ${shown.ratioText}`);
  }
} finally {
  await cleanupAll();
}

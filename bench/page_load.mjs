// Time from process start to the page's DOMContentLoaded: the program headless in Chromium beside a plain
// static server of the same files (the peer); and, when a display is there, from process start to the load
// event of the program's own page (index.html, the workbench) in its real window, beside the same load in
// headless Chromium. Each start has a home of its own whose opencode answers through the fake model.
import { join } from "node:path";
import { BIN, ROOT, agentHome, startHeadless, startProcess, launchChromium, cleanupAll } from "../tests/e2e/harness.mjs";
import { startFakeLlm } from "../tests/fixtures/fake_llm.mjs";
import { alternate } from "./side_by_side.mjs";

const RUNS = 7;
const PAGE = "index.html";

async function headless(page, fake, waitUntil) {
  const start = performance.now();
  const app = await startHeadless({ home: agentHome(fake) });
  await page.goto(app.url, { waitUntil });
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

// The window's view logs its page's load at the debug level.
async function windowed(fake) {
  const home = agentHome(fake);
  const start = performance.now();
  const app = startProcess(BIN, [], { env: { ...home.env, PELLMORANE_LOG: "debug" } });
  const line = await app.waitForLine(/\[window\] page loaded: /, 60000, { fromStderr: true });
  const ms = performance.now() - start;
  await app.stop();
  if (!line.endsWith(`/${PAGE}`)) throw new Error(`the window loaded another page: ${line}`);
  return ms;
}

const fake = await startFakeLlm();
try {
  const browser = await launchChromium();
  const page = await browser.newPage();
  const load = await alternate("page_load", () => headless(page, fake, "domcontentloaded"), () => peer(page), RUNS);
  console.log(`start to DOMContentLoaded: headless Chromium ours ${load.oursMedian.toFixed(0)} ms, ` +
    `static server peer ${load.peerMedian.toFixed(0)} ms, ${load.ratioText}`);
  if (process.env.DISPLAY) {
    const shown = await alternate("page_load", () => windowed(fake), () => headless(page, fake, "load"), RUNS);
    console.log(`start to the load event of ${PAGE} (the workbench) in the real window: ours ${shown.oursMedian.toFixed(0)} ms, ` +
      `headless Chromium ${shown.peerMedian.toFixed(0)} ms, ${shown.ratioText}`);
  }
} finally {
  await cleanupAll();
  await fake.close();
}

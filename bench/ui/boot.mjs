// Time from navigation to the first usable page (the workbench, or onboarding with its page), over page
// loads against one running program whose opencode is already up, beside a plain node client making the
// same lookup (server_config and recent_projects) through the dev bridge: the difference is the
// interface's own start-up cost. Beside it, the longest stretch of frames that showed neither the boot
// screen nor a page. Also prints the size of the built main bundle, raw and Brotli-compressed.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";
import { ROOT, agentHome, startHeadless, launchChromium, cleanupAll, gitRepo } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate, median } from "../side_by_side.mjs";
import { bridgeClient } from "./bridge_client.mjs";

const LOADS = 10;
const MARK = "pellmorane:frame-shown";

// The entry script of index.html with the chunks it preloads.
function bundleSizes() {
  const dist = join(ROOT, "ui/dist");
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const files = [...html.matchAll(/<(?:script type="module"[^>]*src|link rel="modulepreload"[^>]*href)="\/([^"]+\.js)"/g)].map((m) => m[1]);
  const code = Buffer.concat(files.map((f) => readFileSync(join(dist, f))));
  return { name: files.join(" + "), raw: code.length, brotli: brotliCompressSync(code).length };
}

// Without a model it admits, the page shows onboarding instead of the workbench: the fake one is offered.
const fake = await startFakeLlm();
try {
  const app = await startHeadless({ home: agentHome(fake) });
  const { dir } = gitRepo();
  const client = await bridgeClient(app.port, app.key);
  await client.call("set_server_worktree", { path: dir });
  const browser = await launchChromium();
  const page = await browser.newPage();
  // Every frame from the start of each load until the page is usable: a frame showing neither the boot
  // screen nor a page is blank, and the longest run of blank frames is kept.
  await page.addInitScript(() => {
    const blank = (window.__pmBlank = { longest: 0, since: null });
    const frame = () => {
      const now = performance.now();
      const root = document.getElementById("root");
      const usable = root?.querySelector(".workbench, .onboarding-body > *");
      const boot = root?.querySelector(".boot");
      if (usable || boot) {
        if (blank.since !== null) blank.longest = Math.max(blank.longest, now - blank.since);
        blank.since = null;
      } else if (blank.since === null) blank.since = now;
      if (!usable) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  // The first load waits for opencode to answer; the measured ones find it up.
  await page.goto(app.url);
  await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, MARK, { timeout: 180000 });

  const gaps = [];
  const ours = async () => {
    await page.goto(app.url);
    await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, MARK, { timeout: 60000 });
    gaps.push(await page.evaluate(() => window.__pmBlank.longest));
    return page.evaluate((m) => performance.getEntriesByName(m)[0].startTime, MARK);
  };
  const peer = async () => {
    const start = performance.now();
    const fresh = await bridgeClient(app.port, app.key);
    await fresh.call("server_config");
    await fresh.call("recent_projects");
    const ms = performance.now() - start;
    fresh.close();
    return ms;
  };
  const result = await alternate("ui_boot", ours, peer, LOADS);
  console.log(`navigation to first usable page: ours median ${median(result.ours).toFixed(1)} ms, worst ${Math.max(...result.ours).toFixed(1)} ms ` +
    `(${LOADS} loads); node client lookup through the dev bridge ${result.peerMedian.toFixed(1)} ms; ${result.ratioText}`);
  console.log(`longest blank stretch before the page (neither boot screen nor page): median ${median(gaps).toFixed(1)} ms, worst ${Math.max(...gaps).toFixed(1)} ms`);
  const size = bundleSizes();
  console.log(`main bundle ${size.name}: ${(size.raw / 1024).toFixed(1)} KiB raw, ${(size.brotli / 1024).toFixed(1)} KiB Brotli`);
  client.close();
} finally {
  await cleanupAll();
  await fake.close();
}

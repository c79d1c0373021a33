// The workbench's file editor against a bare CodeMirror view (editor-check.html, same TypeScript
// support) in the same Chromium and run: time from opening a 4 MB TypeScript file to its first frame,
// keystroke-to-frame latency on a 700,000-character file whose git gutter is on (HEAD holds the file,
// so base plus document is 1.4 M characters, just under the gutter's limit), and the page's longest
// task (PerformanceObserver "longtask") while a 9.5 MB one-line tracked file is opened and typed into,
// with the editor's delayed work (git base, blame, gutter) given time to run.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { CHECKS_BIN, INVOKE, agentHome, cleanupAll, gitRepo, launchChromium, run, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate, median } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_EDITOR_ROUNDS ?? 7);
const KEYS = 20;
const BIG_ROUNDS = Number(process.env.PELLMORANE_EDITOR_BIG_ROUNDS ?? 3);
const BIG_SIZE = 9.5 * 1024 * 1024;
const BIG_KEYS = 10;
// The editor's delayed work after a keystroke (git base and blame at 600 ms) has run by then.
const SETTLE_MS = 2000;
const GOAL_MS = 250;
const SHOWN = "pellmorane:editor-shown";
const PEER_SHOWN = "editor-check:doc-shown";

function typescriptText(size) {
  const lines = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const line = `export function f${i}(value: number): number {\n  return value * ${i} + ${i % 7};\n}\n`;
    lines.push(line);
    length += line.length;
  }
  return lines.join("").slice(0, size);
}

// One line of minified code.
function minifiedLine(size) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const part = `function f${i}(a,b){return a*${i}+b-${i % 13}}var v${i}=f${i}(${i},"s${i}");`;
    parts.push(part);
    length += part.length;
  }
  return parts.join("").slice(0, size);
}

// The longest task the page runs from now until the promise `work` gives resolves, and that value.
async function longestTask(page, work) {
  await page.evaluate(() => {
    window.__longest = 0;
    window.__observer?.disconnect();
    window.__observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    });
    window.__observer.observe({ type: "longtask" });
  });
  await work();
  // Tasks are reported once they end: a frame after the settling time lets the last one in.
  await page.waitForTimeout(SETTLE_MS);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  return page.evaluate(() => {
    window.__observer.disconnect();
    return window.__longest;
  });
}

// Keystroke to the next frame, measured in the page for each key Playwright types.
async function typeLatency(page, selector) {
  await page.evaluate(() => {
    window.__latencies = [];
    document.addEventListener("keydown", () => {
      const start = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => window.__latencies.push(performance.now() - start)));
    }, { capture: true });
  });
  await page.locator(selector).first().click();
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < KEYS; i++) await page.keyboard.type("x");
  await page.waitForFunction((n) => window.__latencies.length >= n, KEYS);
  return median(await page.evaluate(() => window.__latencies));
}

// Without a model it admits, the page shows onboarding instead of the workbench: the fake one is offered.
const fake = await startFakeLlm();
try {
  const app = await startHeadless({ bin: CHECKS_BIN, home: agentHome(fake) });
  const { dir, git } = gitRepo();
  writeFileSync(join(dir, "big.ts"), typescriptText(4 * 1024 * 1024));
  writeFileSync(join(dir, "gutter.ts"), typescriptText(700_000));
  writeFileSync(join(dir, "huge.min.js"), minifiedLine(BIG_SIZE));
  await git("init", "-q", "-b", "main");
  await git("add", "-A");
  await git("commit", "-qm", "files");
  const set = await run(INVOKE, [app.url, "set_server_worktree", JSON.stringify({ path: dir })]);
  if (set.code !== 0) throw new Error(set.stderr);
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // Each round opens the file anew: a tab restored from the round before would draw before the click.
  await page.addInitScript(() => {
    localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" }));
    for (const key of Object.keys(localStorage)) if (key.includes("editors.v2@")) localStorage.removeItem(key);
  });
  const peerPage = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await peerPage.goto(`${app.origin}/editor-check.html?key=${app.key}`);
  await peerPage.waitForFunction(() => document.title === "editor-check ready");

  const openOurs = async (name) => {
    await page.goto(app.url);
    await page.locator(`.tree-row[data-path="${join(dir, name)}"]`).waitFor({ timeout: 180000 });
    await page.evaluate(() => performance.clearMarks());
    await page.evaluate(() => document.addEventListener("mousedown", () => performance.mark("bench:open"), { capture: true, once: true }));
    await page.locator(`.tree-row[data-path="${join(dir, name)}"]`).dblclick();
    await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, SHOWN, { timeout: 120000 });
    return page.evaluate((m) => performance.getEntriesByName(m)[0].startTime - performance.getEntriesByName("bench:open")[0].startTime, SHOWN);
  };
  const openPeer = async (size) => {
    await peerPage.reload();
    await peerPage.waitForFunction(() => document.title === "editor-check ready");
    await peerPage.evaluate(() => performance.clearMarks());
    const text = typescriptText(size);
    await peerPage.evaluate((t) => window.openDoc(t), text);
    await peerPage.waitForFunction((m) => performance.getEntriesByName(m).length > 0, PEER_SHOWN);
    return peerPage.evaluate((m) => performance.getEntriesByName(m)[0].startTime - performance.getEntriesByName("editor-check:open")[0].startTime, PEER_SHOWN);
  };

  const open = await alternate("editor_open", () => openOurs("big.ts"), () => openPeer(4 * 1024 * 1024), ROUNDS);
  console.log(`open a 4 MB TypeScript file to its first frame: ours ${open.oursMedian.toFixed(1)} ms (read through the program included), ` +
    `bare CodeMirror ${open.peerMedian.toFixed(1)} ms (text already in the page); ${open.ratioText}`);

  // Typing at the top changes line 1, so a gutter with its base marks it; without one the gutter stays empty.
  let gutterMarked = false;
  const keys = await alternate("editor_keys",
    async () => {
      await openOurs("gutter.ts");
      await page.locator(".cm-git-gutter").waitFor();
      const latency = await typeLatency(page, ".cm-content");
      gutterMarked ||= (await page.locator(".cm-git-gutter .cm-gg").count()) > 0;
      return latency;
    },
    async () => { await openPeer(700_000); return typeLatency(peerPage, ".cm-content"); },
    ROUNDS);
  const gutterText = gutterMarked ? "with the git gutter" : "git gutter empty (no repository followed)";
  console.log(`keystroke to frame, 700,000 characters, ${gutterText}: ours ${keys.oursMedian.toFixed(1)} ms, ` +
    `bare CodeMirror ${keys.peerMedian.toFixed(1)} ms; ${keys.ratioText}`);

  // The big one-line file, tracked: opened from the explorer and typed into at its start.
  const typeKeys = async (p, selector) => {
    await p.locator(selector).first().click();
    await p.keyboard.press("Control+Home");
    for (let i = 0; i < BIG_KEYS; i++) await p.keyboard.type("x");
  };
  const big = await alternate("editor_big_line",
    async () => {
      const row = page.locator(`.tree-row[data-path="${join(dir, "huge.min.js")}"]`);
      await page.goto(app.url);
      await row.waitFor({ timeout: 180000 });
      await page.evaluate(() => performance.clearMarks());
      return longestTask(page, async () => {
        await row.dblclick();
        await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, SHOWN, { timeout: 120000 });
        await typeKeys(page, ".cm-content");
        await page.locator(".tab.dirty", { hasText: "huge.min.js" }).waitFor({ timeout: 120000 });
      });
    },
    async () => {
      await peerPage.reload();
      await peerPage.waitForFunction(() => document.title === "editor-check ready");
      await peerPage.evaluate(() => performance.clearMarks());
      const text = minifiedLine(BIG_SIZE);
      return longestTask(peerPage, async () => {
        await peerPage.evaluate((t) => window.openDoc(t), text);
        await peerPage.waitForFunction((m) => performance.getEntriesByName(m).length > 0, PEER_SHOWN);
        await typeKeys(peerPage, ".cm-content");
      });
    },
    BIG_ROUNDS);
  console.log(`a ${(BIG_SIZE / 1024 / 1024).toFixed(1)} MB one-line tracked file opened and typed into (${BIG_KEYS} keys): ` +
    `longest task ours ${big.oursMedian.toFixed(0)} ms (goal ${GOAL_MS} ms), bare CodeMirror ${big.peerMedian.toFixed(0)} ms ` +
    `(text already in the page); ${big.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
}

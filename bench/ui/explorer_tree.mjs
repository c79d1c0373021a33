// Expanding folders in the explorer, in Chromium against the real program headless.
// 1. A folder of 20,000 files: from the click on the folder's row to the first frame that shows its first
//    entries, beside the bare `fs_read_dir` of a folder of the same files sent from the same page through
//    the same bridge (the call the explorer makes, answered and parsed, with nothing drawn). Each round
//    expands a folder not read before; the bare call reads a folder of its own, listed once before it.
// 2. A folder of 100,000 files: the page's longest task (PerformanceObserver "longtask") from the click
//    to its rows shown and through a scroll from top to bottom, beside the longest task of the bare
//    `fs_read_dir` of a folder of the same files from the same page.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ENTRIES = Number(process.env.PELLMORANE_EXPLORER_ENTRIES ?? 20000);
const ROUNDS = Number(process.env.PELLMORANE_EXPLORER_ROUNDS ?? 5);
const BIG_ENTRIES = Number(process.env.PELLMORANE_EXPLORER_BIG_ENTRIES ?? 100000);
const BIG_ROUNDS = Number(process.env.PELLMORANE_EXPLORER_BIG_ROUNDS ?? 3);
const LOOKUP_MS = 150000;
const GOAL_MS = 250;

const name = (i) => `f${String(i).padStart(6, "0")}.txt`;

// In the page: the longest task from now until `work` resolves.
const LONGEST = `
  window.__longest = async (work) => {
    let longest = 0;
    const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) longest = Math.max(longest, e.duration); });
    observer.observe({ type: "longtask" });
    const value = await work();
    // Tasks are reported after they end: one more frame lets the last one in.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    observer.disconnect();
    return { longest, value };
  };
  window.__frames = (test, what, limit = 120000) => new Promise((resolve, reject) => {
    const start = performance.now();
    const look = () => {
      const found = test();
      if (found) resolve(found);
      else if (performance.now() - start > limit) reject(new Error(what));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
`;

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-explorer-"));
const fake = await startFakeLlm();
try {
  // One folder per expansion (the warm-up's and each round's), so every expansion reads its folder; the
  // bare call's own folders, which the page never expands.
  const folders = Array.from({ length: ROUNDS + 1 }, (_, i) => `big${i}`);
  for (const folder of [...folders, "bare-big"]) {
    mkdirSync(join(project, folder));
    for (let i = 0; i < ENTRIES; i++) writeFileSync(join(project, folder, name(i)), "");
  }
  const huge = Array.from({ length: BIG_ROUNDS + 1 }, (_, i) => `huge${i}`);
  for (const folder of [...huge, "bare-huge"]) {
    mkdirSync(join(project, folder));
    for (let i = 0; i < BIG_ENTRIES; i++) writeFileSync(join(project, folder, name(i)), "");
  }
  const app = await startHeadless({ home: agentHome(fake, { project }) });
  const { page } = await openWorkbench(app, LOOKUP_MS);
  await page.locator(`.tree-row[data-path="${join(project, folders[0])}"]`).waitFor({ timeout: LOOKUP_MS });
  await page.evaluate(LONGEST);

  let next = 0;
  const ours = async () => {
    const folder = join(project, folders[next++]);
    const shown = await page.evaluate(([path, first]) => new Promise((resolve, reject) => {
      const row = document.querySelector(`.tree-row[data-path="${CSS.escape(path)}"]`);
      if (!row) return reject(new Error(`no row for ${path}`));
      const start = performance.now();
      row.click();
      const look = () => {
        if (document.querySelector(`.tree-row[data-path="${CSS.escape(first)}"]`)) resolve({ ms: performance.now() - start, rows: document.querySelectorAll(".tree-row").length });
        else if (performance.now() - start > 60000) reject(new Error(`the entries of ${path} never showed`));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), [folder, join(folder, name(0))]);
    ours.rows = shown.rows;
    // Folded again, so the tree is as short as before for the next round.
    await page.locator(`.tree-row[data-path="${folder}"]`).click();
    return shown.ms;
  };
  // The bare call's folder is listed once first (untimed, its tasks over before the count starts), so every
  // bare read finds it just read by the system, whichever side went before.
  const readDir = (folder, count) => page.evaluate(async ([dir, count]) => {
    await window.__PELLMORANE__.invoke("fs_read_dir", { dir });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const { longest, value } = await window.__longest(async () => {
      const start = performance.now();
      const entries = await window.__PELLMORANE__.invoke("fs_read_dir", { dir });
      return { ms: performance.now() - start, count: entries.length };
    });
    if (value.count !== count) throw new Error(`fs_read_dir gave ${value.count} entries, not ${count}`);
    return { ms: value.ms, longest };
  }, [folder, count]);
  const peer = async () => (await readDir(join(project, "bare-big"), ENTRIES)).ms;
  const result = await alternate("explorer_tree", ours, peer, ROUNDS);
  console.log(`explorer, a folder of ${ENTRIES} files expanded: click to rows shown ${result.oursMedian.toFixed(1)} ms ` +
    `(${ours.rows} rows drawn), fs_read_dir alone ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}`);

  // The big folder: expand, wait for its last entry to be listed, scroll to the bottom in steps, fold.
  let bigNext = 0;
  let last = null;
  const oursBig = async () => {
    const folder = join(project, huge[bigNext++]);
    const measured = await page.evaluate(async ([path, firstPath, lastPath]) => window.__longest(async () => {
      const tree = document.querySelector(".explorer-tree");
      const start = performance.now();
      document.querySelector(`.tree-row[data-path="${CSS.escape(path)}"]`).click();
      await window.__frames(() => document.querySelector(`.tree-row[data-path="${CSS.escape(firstPath)}"]`), `no rows under ${path}`);
      const shown = performance.now() - start;
      for (let step = 0; step < 40 && !document.querySelector(`.tree-row[data-path="${CSS.escape(lastPath)}"]`); step++) {
        tree.scrollTop = tree.scrollHeight;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
      await window.__frames(() => { tree.scrollTop = tree.scrollHeight; return document.querySelector(`.tree-row[data-path="${CSS.escape(lastPath)}"]`); },
        `the last entry of ${path} never showed`);
      for (let top = tree.scrollHeight; top > 0; top -= tree.scrollHeight / 20) {
        tree.scrollTop = top;
        await new Promise((r) => requestAnimationFrame(r));
      }
      tree.scrollTop = 0;
      return { shown, listed: performance.now() - start };
    }), [folder, join(folder, name(0)), join(folder, name(BIG_ENTRIES - 1))]);
    await page.locator(`.tree-row[data-path="${folder}"]`).click();
    last = measured;
    return measured.longest;
  };
  const peerBig = async () => (await readDir(join(project, "bare-huge"), BIG_ENTRIES)).longest;
  const big = await alternate("explorer_tree_big", oursBig, peerBig, BIG_ROUNDS);
  console.log(`explorer, a folder of ${BIG_ENTRIES} files expanded and scrolled: longest task ${big.oursMedian.toFixed(0)} ms ` +
    `(goal ${GOAL_MS} ms; first rows after ${last.value.shown.toFixed(0)} ms, all listed after ${last.value.listed.toFixed(0)} ms), ` +
    `fs_read_dir alone ${big.peerMedian.toFixed(0)} ms; ${big.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

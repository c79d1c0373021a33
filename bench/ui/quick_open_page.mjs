// Keystroke to rendered rows in the file finder, in Chromium against the real program headless, on a
// project of 200,000 files (the index comes from the program's own file listing): for each query of 1
// to 8 characters, the field holds all but its last character and the last one is pressed; the time runs
// from the key's keydown to the first frame after the rows changed. Beside it, in the same rounds,
// `fzf --filter` over the same list and query. The generated tree is kept for the next run.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startHeadless, launchChromium, cleanupAll, run, INVOKE } from "../../tests/e2e/harness.mjs";
import { alternate, median } from "../side_by_side.mjs";
import { PATHS, bundledMatcher, fzfFilter, fzfVersion, generatedPaths, generatedQueries, percentile } from "./quick_open_data.mjs";

const ROUNDS = 7;
const TREE = join(tmpdir(), `pellmorane-bench-quick-open-${PATHS}`);
const TREE_DONE = `${TREE}.done`; // outside the tree, so the listing does not show it
const INDEX_MS = 300000;

function ensureTree(paths) {
  if (existsSync(TREE_DONE) && readFileSync(TREE_DONE, "utf8") === String(paths.length)) return;
  rmSync(TREE, { recursive: true, force: true });
  const made = new Set();
  for (const path of paths) {
    const folder = dirname(path);
    if (!made.has(folder)) {
      mkdirSync(join(TREE, folder), { recursive: true });
      made.add(folder);
    }
    writeFileSync(join(TREE, path), "");
  }
  writeFileSync(TREE_DONE, String(paths.length));
}

const outDir = mkdtempSync(join(tmpdir(), "pellmorane-bench-quick-open-page-"));
try {
  const { fuzzyFilter } = await bundledMatcher(outDir);
  const paths = generatedPaths();
  const listFile = join(outDir, "paths.txt");
  writeFileSync(listFile, `${paths.join("\n")}\n`);
  const queries = generatedQueries(paths);
  ensureTree(paths);

  const app = await startHeadless();
  const set = await run(INVOKE, [app.url, "set_server_worktree", JSON.stringify({ path: TREE })], { timeoutMs: 120000 });
  if (set.code !== 0) throw new Error(`set_server_worktree: ${set.stderr}`);
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(app.url);
  await page.locator(".workbench .editor-area").waitFor({ timeout: INDEX_MS });
  const field = page.locator(".quick-input input");
  await page.keyboard.press("Control+p");
  await field.waitFor();

  // The row the matcher puts first, as the finder shows it: the name, then the folder.
  const expectedTop = (query) => {
    const path = fuzzyFilter(paths, query, (p) => p, 1)[0].item;
    const slash = path.lastIndexOf("/");
    return [path.slice(slash + 1), slash > 0 ? path.slice(0, slash) : ""];
  };
  const shownTop = () => page.evaluate(() => {
    const row = document.querySelector(".quick-row");
    return row ? [row.querySelector(".quick-row-label")?.textContent ?? "",
      row.querySelector(".quick-row-description")?.textContent ?? ""] : null;
  });
  const sameRow = (a, b) => a && b && a[0] === b[0] && a[1] === b[1];
  // Once the whole index is in, the first query's rows are the matcher's.
  await field.fill(queries[0]);
  const first = expectedTop(queries[0]);
  const deadline = Date.now() + INDEX_MS;
  while (!sameRow(await shownTop(), first)) {
    if (Date.now() > deadline) throw new Error(`the finder never showed ${first.join(" in ")} for "${queries[0]}"`);
    await page.waitForTimeout(250);
  }

  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const keystroke = (query) => async () => {
    await field.fill(query.slice(0, -1));
    await settle();
    await page.evaluate(() => {
      window.__quickOpenTiming = new Promise((resolve) => {
        let pressed = 0;
        window.addEventListener("keydown", () => { pressed = performance.now(); }, { capture: true, once: true });
        const observer = new MutationObserver(() => {
          if (!pressed) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - pressed)));
        });
        observer.observe(document.querySelector(".quick-input"), { childList: true, subtree: true, characterData: true });
      });
    });
    await page.keyboard.press(query.at(-1));
    const ms = await page.evaluate(() => window.__quickOpenTiming);
    const shown = await shownTop();
    const wanted = expectedTop(query);
    if (!sameRow(shown, wanted)) throw new Error(`"${query}" showed ${shown?.join(" in ")} first, not ${wanted.join(" in ")}`);
    return ms;
  };
  const fzf = (query) => async () => { const start = performance.now(); fzfFilter(listFile, query, "ignore"); return performance.now() - start; };

  const ratios = [];
  console.log(`quick open in Chromium over ${paths.length} files, keystroke to rendered rows, beside fzf --filter ${fzfVersion()}:`);
  for (const query of queries) {
    const result = await alternate(`quick open page "${query}"`, keystroke(query), fzf(query), ROUNDS);
    ratios.push(...result.ratios);
    console.log(`  ${query.length} "${query}": page median ${result.oursMedian.toFixed(1)} ms, p95 ${percentile(result.ours, 0.95).toFixed(1)} ms; ` +
      `fzf median ${result.peerMedian.toFixed(1)} ms; ${result.ratioText}`);
  }
  console.log(`quick open page: keystroke to rows / fzf --filter, median ratio ${median(ratios).toFixed(2)} over every query and round`);
} catch (error) {
  console.error(`quick open page benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await cleanupAll();
  rmSync(outDir, { recursive: true, force: true });
}

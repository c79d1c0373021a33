// The file finder in Chromium against the real program headless, on a project of 200,000 files (the index
// comes from the program's own file listing), for queries of 1 to 8 characters. Cold, beside
// `fzf --filter | head` over the same list and query for as many rows as the finder keeps, in alternating
// rounds: the field holds a text that matches nothing and the whole query replaces it in one edit, so the
// finder searches every file, as fzf does; from that edit, the time to the first frame whose top row is
// the matcher's. Typing, a figure with no
// peer (the finder narrows from the previous query's matches, which fzf cannot): the field holds all but
// the query's last character (its rows shown) and the last one is pressed; from the key's keydown, the
// time to the first frame showing the typed text and to the first frame whose top row is the matcher's.
// The generated tree is kept for the next run.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate, median } from "../side_by_side.mjs";
import { bundledMatcher, fzfTop, fzfVersion, generatedPaths, generatedQueries, percentile } from "./quick_open_data.mjs";

const ROUNDS = 7;
const INDEX_MS = 300000;
// No generated path holds it: the finder's search for it runs over every file and keeps no match.
const NOTHING = "~";

// Removing 200,000 files takes minutes on some disks, so the tree outlives the run. It is named after its
// list and only ever appears whole (made aside, then renamed into place): runs side by side share it
// without one changing what another lists.
function ensureTree(paths) {
  const digest = createHash("sha256").update(paths.join("\n")).digest("hex").slice(0, 16);
  const tree = join(tmpdir(), `pellmorane-bench-quick-open-${digest}`);
  if (existsSync(tree)) return tree;
  const part = mkdtempSync(`${tree}.part-`);
  const made = new Set();
  for (const path of paths) {
    const folder = dirname(path);
    if (!made.has(folder)) {
      mkdirSync(join(part, folder), { recursive: true });
      made.add(folder);
    }
    writeFileSync(join(part, path), "");
  }
  try {
    renameSync(part, tree);
  } catch (error) {
    // Another run put the same tree in place first.
    if (error.code !== "ENOTEMPTY" && error.code !== "EEXIST") throw error;
    rmSync(part, { recursive: true, force: true });
  }
  return tree;
}

// Without a model it admits, the page shows onboarding instead of the workbench: the fake one is offered.
const fake = await startFakeLlm();
const outDir = mkdtempSync(join(tmpdir(), "pellmorane-bench-quick-open-page-"));
try {
  const { fuzzyFilter, cap } = await bundledMatcher(outDir);
  const paths = generatedPaths();
  const listFile = join(outDir, "paths.txt");
  writeFileSync(listFile, `${paths.join("\n")}\n`);
  const queries = generatedQueries(paths);
  const tree = ensureTree(paths);

  const app = await startHeadless({ home: agentHome(fake, { project: tree }) });
  const { page } = await openWorkbench(app, INDEX_MS);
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
  // In the page: from the first event `start` names, the first frame that shows `text` in the field (echo)
  // and whose top row is `top` (rows).
  const arm = (start, text, top) => page.evaluate(([startEvent, text, top]) => {
    window.__quickOpenTiming = new Promise((resolve, reject) => {
      const input = document.querySelector(".quick-input input");
      let pressed = 0;
      let echo = 0;
      window.addEventListener(startEvent, () => { pressed = performance.now(); requestAnimationFrame(look); }, { capture: true, once: true });
      const look = () => {
        const now = performance.now();
        if (!echo && input.value === text) echo = now - pressed;
        const row = document.querySelector(".quick-row");
        const shown = row && row.querySelector(".quick-row-label")?.textContent === top[0]
          && (row.querySelector(".quick-row-description")?.textContent ?? "") === top[1];
        if (echo && shown) resolve({ echo, rows: now - pressed });
        else if (now - pressed > 60000) reject(new Error(`no rows for "${text}" within a minute`));
        else requestAnimationFrame(look);
      };
    });
  }, [start, text, top]);
  const timing = () => page.evaluate(() => window.__quickOpenTiming);

  // Typing: from the last key's keydown. The shorter query's own rows are in before the key.
  const echoes = new Map();
  const keystroke = async (query) => {
    const before = query.slice(0, -1);
    await field.fill(before);
    if (before !== "") {
      const want = expectedTop(before);
      const until = Date.now() + INDEX_MS;
      while (!sameRow(await shownTop(), want)) {
        if (Date.now() > until) throw new Error(`the finder never showed the rows of "${before}"`);
        await page.waitForTimeout(20);
      }
    }
    await settle();
    await arm("keydown", query, expectedTop(query));
    await page.keyboard.press(query.at(-1));
    const { echo, rows } = await timing();
    echoes.set(query, [...(echoes.get(query) ?? []), echo]);
    return rows;
  };
  // Cold: the search of NOTHING has ended (the finder says so) before the query replaces it.
  const cold = (query) => async () => {
    await field.fill(NOTHING);
    await page.locator(".quick-empty", { hasText: "Sin resultados" }).waitFor({ timeout: INDEX_MS });
    await settle();
    await arm("input", query, expectedTop(query));
    await field.fill(query);
    return (await timing()).rows;
  };
  const fzf = (query) => async () => { const start = performance.now(); fzfTop(listFile, query, cap); return performance.now() - start; };

  const ratios = [];
  const typed = [];
  const allEchoes = [];
  console.log(`quick open in Chromium over ${paths.length} files (its best ${cap} rows) beside fzf --filter ${fzfVersion()} | head -n ${cap}: ` +
    `cold query to rendered rows, beside fzf; typing a query's last key to echo and to rendered rows, no peer:`);
  for (const query of queries) {
    const result = await alternate(`quick open page "${query}"`, cold(query), fzf(query), ROUNDS);
    ratios.push(...result.ratios);
    const rows = [];
    await keystroke(query); // a warm-up, as the cold side had
    for (let i = 0; i < ROUNDS; i++) rows.push(await keystroke(query));
    typed.push(...rows);
    const echo = (echoes.get(query) ?? []).slice(1);
    allEchoes.push(...echo);
    console.log(`  ${query.length} "${query}": cold rows median ${result.oursMedian.toFixed(1)} ms, p95 ${percentile(result.ours, 0.95).toFixed(1)} ms; ` +
      `fzf median ${result.peerMedian.toFixed(1)} ms; ${result.ratioText}; typing: echo median ${median(echo).toFixed(1)} ms, ` +
      `rows median ${median(rows).toFixed(1)} ms, p95 ${percentile(rows, 0.95).toFixed(1)} ms`);
  }
  console.log(`quick open page: cold query to rows / fzf --filter | head -n ${cap}, both over every file, median ratio ${median(ratios).toFixed(2)} over every query and round`);
  console.log(`quick open page: typing (narrowing from the previous query's matches, no peer): keystroke to echo median ` +
    `${median(allEchoes).toFixed(1)} ms (max ${Math.max(...allEchoes).toFixed(1)} ms), keystroke to rows median ${median(typed).toFixed(1)} ms`);
} catch (error) {
  console.error(`quick open page benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(outDir, { recursive: true, force: true });
}

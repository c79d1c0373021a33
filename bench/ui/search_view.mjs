// The search view in Chromium against the real program headless: from a typed query (less the view's
// 260 ms debounce) to the first frame that shows the summary and the first
// result file, beside `rg --json` with the same query on the same tree, read to its end. The tree is made
// for the run: code-like files with a few words spread at known counts, so every round searches a word
// of its own (the view searches again only when the request changes).
// Usage: node bench/ui/search_view.mjs [rounds]
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_SEARCH_VIEW_ROUNDS ?? 7);
const FILES = Number(process.env.PELLMORANE_SEARCH_VIEW_FILES ?? 3000);
const LINES = 120;
const LOOKUP_MS = 150000;
// The view's debounce, left out of its figure.
const SEARCH_DELAY_MS = 260;
// One word per round (and the warm-up), each on every 7th line of every 3rd file.
const WORDS = Array.from({ length: ROUNDS + 1 }, (_, i) => `needle${String.fromCharCode(97 + (i % 26))}${Math.floor(i / 26)}`);

function makeTree(root) {
  for (let f = 0; f < FILES; f++) {
    const dir = join(root, `pkg${f % 40}`, `mod${f % 7}`);
    mkdirSync(dir, { recursive: true });
    const lines = [];
    for (let l = 0; l < LINES; l++) {
      const word = f % 3 === 0 && l % 7 === 0 ? WORDS[(f + l) % WORDS.length] : `value${l}`;
      lines.push(`    let ${word}_${f} = compute(${l}, "value"); // line ${l} of file ${f}`);
    }
    writeFileSync(join(dir, `file${f}.rs`), `${lines.join("\n")}\n`);
  }
}

// rg's matches of `word`, counted from its JSON lines as the view counts them (each match on a line).
function rg(root, word) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn("rg", ["--json", "--ignore-case", "--fixed-strings", word, root], { stdio: ["ignore", "pipe", "inherit"] });
    let rest = "";
    let matches = 0;
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      const lines = (rest + chunk).split("\n");
      rest = lines.pop();
      for (const line of lines) if (line.startsWith('{"type":"match"')) matches += JSON.parse(line).data.submatches.length;
    });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve({ ms: performance.now() - start, matches }) : reject(new Error(`rg ended with ${code}`))));
  });
}

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-search-view-"));
const fake = await startFakeLlm();
try {
  makeTree(project);
  const app = await startHeadless({ home: agentHome(fake, { project }) });
  const { page } = await openWorkbench(app, LOOKUP_MS);
  await page.keyboard.press("Control+Shift+F");
  await page.locator(".search-view .search-query").waitFor({ timeout: LOOKUP_MS });

  let round = 0;
  let counts = { ours: 0, peer: 0 };
  const ours = async () => {
    const word = WORDS[round];
    const shown = await page.evaluate(([word, delay]) => new Promise((resolve, reject) => {
      const field = document.querySelector(".search-view .search-query");
      const type = (text) => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      };
      type(""); // the last round's results go at once
      type(word);
      const typed = performance.now();
      const look = () => {
        const summary = document.querySelector(".search-view .search-summary")?.textContent ?? "";
        // The count is written in es-AR, "." between thousands.
        if (/^[\d.]+ resultados? en/.test(summary) && document.querySelector(".search-results .search-match")) {
          requestAnimationFrame(() => resolve({ ms: performance.now() - typed - delay, total: Number(summary.split(" ")[0].replaceAll(".", "")) }));
        } else if (performance.now() - typed > 120000) reject(new Error(`no result for ${word}: ${summary}`));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), [word, SEARCH_DELAY_MS]);
    counts.ours = shown.total;
    return shown.ms;
  };
  const peer = async () => {
    const answer = await rg(project, WORDS[round]);
    counts.peer = answer.matches;
    if (counts.peer !== counts.ours) throw new Error(`rg found ${counts.peer} matching lines, the view ${counts.ours}`);
    round++;
    return answer.ms;
  };
  const result = await alternate("search_view", ours, peer, ROUNDS);
  console.log(`search view, ${FILES} files: query typed to results painted (debounce excluded) ${result.oursMedian.toFixed(1)} ms, ` +
    `rg --json ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}, matches ${counts.ours} = ${counts.peer}`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

// The search view in Chromium against the real program headless, on a tree of 50,000 code-like files
// where each round's word has about 20,000 hits (the view stops at its 5,000): from the typed query (less
// the view's 260 ms debounce) to the first frame showing result rows, and to the end of the search, with
// the page's longest task meanwhile. Beside it, in alternating rounds: `rg --json` with the same query on
// the same tree, read to its end; and, when it can be installed and started, code-server's search view in
// the same Chromium (less its 300 ms debounce), to its first result rows. Every round searches a word of
// its own (a view searches again only when the request changes), the same on both sides whichever goes first.
// Usage: node bench/ui/search_view.mjs [rounds]; PELLMORANE_SEARCH_VIEW_CODE_SERVER=0 leaves code-server out.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { agentHome, cleanupAll, launchChromium, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { startCodeServer } from "../peers/code_server.mjs";
import { alternate, median } from "../side_by_side.mjs";

const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_SEARCH_VIEW_ROUNDS ?? 5);
const FILES = Number(process.env.PELLMORANE_SEARCH_VIEW_FILES ?? 50000);
const WITH_CODE_SERVER = process.env.PELLMORANE_SEARCH_VIEW_CODE_SERVER !== "0";
const LINES = 30;
const LOOKUP_MS = 150000;
// Each view's search-as-you-type delay, left out of its figures.
const OUR_DELAY_MS = 260;
const CODE_SERVER_DELAY_MS = 300;
const LIMIT = 5000;
// A word per round and warm-up, of each series.
const WORDS = Array.from({ length: 2 * (ROUNDS + 1) }, (_, i) => `needle${String.fromCharCode(97 + (i % 26))}${Math.floor(i / 26)}`);

// Word k is in about a third of the files, on one line, and on a second one in a fifth of those.
function makeTree(root) {
  const hits = new Array(WORDS.length).fill(0);
  for (let f = 0; f < FILES; f++) {
    const dir = join(root, `pkg${f % 50}`, `mod${f % 10}`);
    if (f < 500) mkdirSync(dir, { recursive: true });
    const placed = Array.from({ length: LINES }, () => []);
    WORDS.forEach((word, k) => {
      if (((Math.imul(f, 2654435761) + Math.imul(k + 1, 40503)) >>> 0) % 1000 >= 333) return;
      const lines = [(f + 3 * k) % LINES];
      if ((f * 31 + k * 17) % 5 === 0) lines.push((f + 3 * k + 11) % LINES);
      for (const l of lines) placed[l].push(word);
      hits[k] += lines.length;
    });
    const text = placed.map((words, l) => `    let value${l}_${f} = compute(${l}, "${words.join(" ") || "value"}"); // line ${l} of file ${f}`);
    writeFileSync(join(dir, `file${f}.rs`), `${text.join("\n")}\n`);
  }
  return hits;
}

// rg's matching lines of `word`, read to its end.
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

// Our view: typed (through the field's own input event) to the first rows, and to the end of the search.
async function searchOurs(page, word) {
  return page.evaluate(([word, delay]) => new Promise((resolve, reject) => {
    const field = document.querySelector(".search-view .search-query");
    const type = (text) => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, text);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    };
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    });
    observer.observe({ type: "longtask" });
    type(""); // the last round's results go at once
    type(word);
    const typed = performance.now();
    let first = null;
    const look = () => {
      const summary = document.querySelector(".search-view .search-summary");
      const text = summary?.textContent ?? "";
      if (first === null && document.querySelector(".search-results .search-match")) first = performance.now() - typed - delay;
      // The count is written in es-AR, "." between thousands.
      if (first !== null && !summary.querySelector(".spinner, .codicon-loading") && /^[\d.]+ resultados? en/.test(text)) {
        requestAnimationFrame(() => {
          observer.disconnect();
          resolve({ first, done: performance.now() - typed - delay, longest, total: Number(text.split(" ")[0].replaceAll(".", "")),
            truncated: text.endsWith("(recortado)"), rows: document.querySelectorAll(".search-results .search-match, .search-results .search-file-head").length });
        });
      } else if (performance.now() - typed > 120000) reject(new Error(`no result for ${word}: ${text}`));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }), [word, OUR_DELAY_MS]);
}

// code-server's view: the query inserted as one input into its search box, to the first result rows.
async function searchCodeServer(page, word) {
  const box = page.locator(".search-view .search-widget textarea").first();
  await box.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Backspace");
  await page.waitForFunction(() => !document.querySelector(".search-view .monaco-list-row .linematch"), null, { timeout: 60000 });
  await page.evaluate(() => {
    window.__bench = { typed: null, first: null };
    document.addEventListener("input", () => { window.__bench.typed ??= performance.now(); }, { capture: true, once: true });
    const look = () => {
      if (window.__bench.typed !== null && document.querySelector(".search-view .monaco-list-row .linematch")) window.__bench.first = performance.now();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  await page.keyboard.insertText(word);
  await page.waitForFunction(() => window.__bench.first !== null, null, { timeout: 120000 });
  return page.evaluate((delay) => window.__bench.first - window.__bench.typed - delay, CODE_SERVER_DELAY_MS);
}

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-search-view-"));
const fake = await startFakeLlm();
let codeServer = null;
try {
  const hits = makeTree(project);
  const app = await startHeadless({ home: agentHome(fake, { project }) });
  const { page } = await openWorkbench(app, LOOKUP_MS);
  await page.keyboard.press("Control+Shift+F");
  await page.locator(".search-view .search-query").waitFor({ timeout: LOOKUP_MS });

  // The next word of each side: a side's n-th turn of a series searches the same word as the other's.
  let word = 0;
  let peerWord = 0;
  const ourRounds = [];
  const ours = async () => {
    const k = word++;
    const shown = await searchOurs(page, WORDS[k]);
    const expected = Math.min(hits[k], LIMIT);
    if (shown.total !== expected || shown.truncated !== hits[k] > LIMIT) {
      throw new Error(`${WORDS[k]}: the view counts ${shown.total}${shown.truncated ? " (recortado)" : ""}, the tree holds ${hits[k]}`);
    }
    ourRounds.push(shown);
    return shown.first;
  };
  const rgRounds = [];
  const peer = async () => {
    const k = peerWord++;
    const answer = await rg(project, WORDS[k]);
    if (answer.matches !== hits[k]) throw new Error(`rg found ${answer.matches} matches of ${WORDS[k]}, the tree holds ${hits[k]}`);
    rgRounds.push(answer.ms);
    return answer.ms;
  };
  const withRg = await alternate("search_view", ours, peer, ROUNDS);
  const fromRounds = (key) => median(ourRounds.slice(1).map((r) => r[key]));
  console.log(`search view, ${FILES} files, about ${median(hits).toFixed(0)} hits a word (shown up to ${LIMIT}): ` +
    `first rows ${withRg.oursMedian.toFixed(1)} ms, whole search ${fromRounds("done").toFixed(1)} ms (debounce excluded), ` +
    `longest task ${fromRounds("longest").toFixed(0)} ms, ${ourRounds.at(-1).rows} rows in the page; rg --json to its end ` +
    `${withRg.peerMedian.toFixed(1)} ms; first rows / rg: ${withRg.ratioText}; counts ${ourRounds.at(-1).total} (recortado) of ${hits[word - 1]} = rg's`);

  if (!WITH_CODE_SERVER) {
    console.log("search view beside code-server: left out (PELLMORANE_SEARCH_VIEW_CODE_SERVER=0)");
  } else {
    codeServer = await startCodeServer(project, { "search.searchOnTypeDebouncePeriod": CODE_SERVER_DELAY_MS, "search.maxResults": 20000 });
    const browser = await launchChromium();
    const csPage = await browser.newPage({ viewport: { width: 1600, height: 900 } });
    await csPage.goto(codeServer.url, { waitUntil: "domcontentloaded", timeout: LOOKUP_MS });
    await csPage.locator(".monaco-workbench .part.sidebar").waitFor({ timeout: LOOKUP_MS });
    await csPage.keyboard.press("Control+Shift+F");
    await csPage.locator(".search-view .search-widget textarea").first().waitFor({ timeout: LOOKUP_MS });
    peerWord = word;
    const theirs = async () => searchCodeServer(csPage, WORDS[peerWord++]);
    const withCs = await alternate("search_view_code_server", ours, theirs, ROUNDS);
    console.log(`search view beside code-server, same tree and Chromium: first rows ours ${withCs.oursMedian.toFixed(1)} ms, ` +
      `code-server ${withCs.peerMedian.toFixed(1)} ms (debounces excluded); ${withCs.ratioText}`);
  }
} catch (error) {
  console.error(`search view benchmark failed: ${error?.stack ?? error}`);
  if (codeServer) console.error(`code-server's log:\n${codeServer.log()}`);
  process.exitCode = 1;
} finally {
  await codeServer?.stop();
  await cleanupAll();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

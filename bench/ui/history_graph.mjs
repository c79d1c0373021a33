// The history graph tab on a generated repository of 20,020 commits with 1,535 merges
// (bench/git/generate.sh --merges): the first 300 rows painted from the palette command, and the append of
// page 10 (rows 2,700 to 3,000) painted from the click. Before each first paint a file is committed, as a
// user does between two looks at the history, so the program walks the history anew rather than
// answering from the walk the round before kept. Beside them, in alternating rounds, the limit they are
// held to, not a peer: `git log --graph --oneline --all` on the same repository, its first 300 lines and
// its lines 2,701 to 3,000 read from a pipe (git's text only, no page drawn).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ROOT, agentHome, cleanupAll, gitIn, launchChromium, run, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_HISTORY_ROUNDS ?? 7);
const SHOWN = "pellmorane:graph-shown";
const COMMAND = "Ver historial (grafo de commits)";
const GIT_ENV = { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" };
// 15,400 commits of main and 1,540 side branches of 3 commits, 1,535 of them merged.
const MAIN_COMMITS = "15400";
const APPEND_GOAL_MS = 50;

// When git's graph reached each of the given line counts (ms from its start); git is stopped after the last.
function gitGraphLines(repo, marks) {
  return new Promise((resolvePromise, reject) => {
    const start = performance.now();
    const child = spawn("git", ["-C", repo, "log", "--graph", "--oneline", "--all"], { env: { ...process.env, ...GIT_ENV }, stdio: ["ignore", "pipe", "pipe"] });
    const at = [];
    let lines = 0;
    child.stdout.on("data", (chunk) => {
      for (let i = chunk.indexOf(10); i >= 0 && at.length < marks.length; i = chunk.indexOf(10, i + 1)) {
        lines++;
        if (lines === marks[at.length]) at.push(performance.now() - start);
      }
      if (at.length === marks.length) {
        child.kill();
        resolvePromise(at);
      }
    });
    child.on("error", reject);
    child.on("exit", () => (at.length < marks.length ? reject(new Error(`git log --graph ended after ${lines} lines`)) : undefined));
  });
}

const work = mkdtempSync(join(tmpdir(), "pm-history-bench-"));
const repo = join(work, "repo");
const fake = await startFakeLlm();
try {
  const made = await run(join(ROOT, "bench/git/generate.sh"), [repo, "--merges"],
    { env: { ...GIT_ENV, PM_BENCH_FILES: "2000", PM_BENCH_FOLDERS: "50", PM_BENCH_COMMITS: MAIN_COMMITS }, timeoutMs: 600000 });
  if (made.code !== 0) throw new Error(made.stderr);
  const total = Number((await gitIn(repo, "rev-list", "--all", "--count")).trim());
  const merges = Number((await gitIn(repo, "rev-list", "--all", "--merges", "--count")).trim());
  const app = await startHeadless({ home: agentHome(fake, { project: repo }) });
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // Each round opens the tab anew: a graph tab restored from the round before would load by itself.
  await page.addInitScript(() => {
    localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" }));
    for (const key of Object.keys(localStorage)) if (key.includes("editors.v2@")) localStorage.removeItem(key);
  });

  const shownCount = () => page.evaluate((m) => performance.getEntriesByName(m).length, SHOWN);
  // From the press that starts it to the frame after the graph's rows change.
  const timed = async (press) => {
    const before = await shownCount();
    await page.evaluate(() => {
      performance.clearMarks("bench:press");
      document.addEventListener("mousedown", () => performance.mark("bench:press"), { capture: true, once: true });
    });
    await press();
    await page.waitForFunction(([m, n]) => performance.getEntriesByName(m).length > n, [SHOWN, before], { timeout: 120000 });
    return page.evaluate((m) => performance.getEntriesByName(m).at(-1).startTime - performance.getEntriesByName("bench:press")[0].startTime, SHOWN);
  };
  const rows = () => page.locator(".graph-list").getAttribute("data-rows").then(Number);
  let round = 0;
  let firstRows = 0;
  const openGraph = async () => {
    writeFileSync(join(repo, "bench-round.txt"), `round ${++round}\n`);
    await gitIn(repo, "add", "bench-round.txt");
    await gitIn(repo, "-c", "user.name=Bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", `Round ${round}`);
    await page.goto(app.url);
    await page.locator(".workbench .editor-area").waitFor({ timeout: 180000 });
    await page.locator(".status-item.git-branch").waitFor({ timeout: 180000 });
    await page.keyboard.press("Control+Shift+P");
    await page.locator(".quick-input input").fill(`>${COMMAND}`);
    const row = page.locator(".quick-row", { hasText: COMMAND }).first();
    await row.waitFor();
    const time = await timed(() => row.click());
    firstRows = await rows();
    if (firstRows !== 300) throw new Error(`the first page holds ${firstRows} rows`);
    return time;
  };
  const more = page.locator(".graph-more");
  let drawn = 0;
  const appendPage10 = async () => {
    await openGraph();
    for (let loaded = 300; loaded < 2700; loaded += 300) {
      await more.click();
      await page.locator(`.graph-list[data-rows="${loaded + 300}"]`).waitFor({ timeout: 120000 });
    }
    const time = await timed(() => more.click());
    if ((await rows()) !== 3000) throw new Error(`page 10 left ${await rows()} rows`);
    drawn = await page.locator(".graph-row").count();
    return time;
  };
  const gitFirst = async () => (await gitGraphLines(repo, [300]))[0];
  const gitStream = async () => {
    const [from, to] = await gitGraphLines(repo, [2700, 3000]);
    return to - from;
  };

  console.log(`history graph: ${total} commits (and one more per round), ${merges} merges`);
  const first = await alternate("history_first_rows", openGraph, gitFirst, ROUNDS);
  console.log(`history graph, first 300 rows from the command: ours ${first.oursMedian.toFixed(1)} ms, ` +
    `limit, not a peer: git log --graph --oneline --all to line 300 through a pipe ${first.peerMedian.toFixed(1)} ms; ` +
    `${first.ratioText}; rows ${firstRows}`);
  const append = await alternate("history_page_10", appendPage10, gitStream, ROUNDS);
  console.log(`history graph, page 10 appended (rows 2,700 to 3,000) from the click: ours ${append.oursMedian.toFixed(1)} ms ` +
    `(goal under ${APPEND_GOAL_MS} ms), limit, not a peer: git log --graph streaming lines 2,701 to 3,000 through a pipe ` +
    `${append.peerMedian.toFixed(1)} ms; ` +
    `${append.ratioText}; rows 3000, ${drawn} drawn`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(work, { recursive: true, force: true });
}

// The history graph tab against `git log --graph --oneline -n 3000 --all` on the same generated
// repository with branches and merges (bench/git/generate.sh --merges), in the same run: the first paint
// of 300 rows from the palette command, and the append of page 10 (rows 2,700 to 3,000) from the click.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ROOT, agentHome, cleanupAll, launchChromium, run, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = 7;
const SHOWN = "pellmorane:graph-shown";
const COMMAND = "Ver historial (grafo de commits)";
const GIT_ENV = { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" };

const work = mkdtempSync(join(tmpdir(), "pm-history-bench-"));
const repo = join(work, "repo");
const fake = await startFakeLlm();
try {
  const made = await run(join(ROOT, "bench/git/generate.sh"), [repo, "--merges"],
    { env: { ...GIT_ENV, PM_BENCH_FILES: "2000", PM_BENCH_FOLDERS: "50", PM_BENCH_COMMITS: "4000" }, timeoutMs: 300000 });
  if (made.code !== 0) throw new Error(made.stderr);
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
  const openGraph = async () => {
    await page.goto(app.url);
    await page.locator(".workbench .editor-area").waitFor({ timeout: 180000 });
    await page.locator(".status-item.git-branch").waitFor({ timeout: 180000 });
    await page.keyboard.press("Control+Shift+P");
    await page.locator(".quick-input input").fill(`>${COMMAND}`);
    const row = page.locator(".quick-row", { hasText: COMMAND }).first();
    await row.waitFor();
    return timed(() => row.click());
  };
  const more = page.locator(".graph-more");
  const appendPage10 = async () => {
    await openGraph();
    for (let loaded = 300; loaded < 2700; loaded += 300) {
      await more.click();
      await page.locator(".graph-row").nth(loaded + 299).waitFor({ timeout: 120000 });
    }
    const time = await timed(() => more.click());
    const rows = await page.locator(".graph-row").count();
    if (rows !== 3000) throw new Error(`page 10 left ${rows} rows`);
    return time;
  };
  const peer = async () => {
    const start = performance.now();
    const out = await run("git", ["-C", repo, "log", "--graph", "--oneline", "-n", "3000", "--all"], { env: GIT_ENV });
    if (out.code !== 0) throw new Error(out.stderr);
    return performance.now() - start;
  };

  const first = await alternate("history_first_paint", openGraph, peer, ROUNDS);
  console.log(`history graph, first 300 rows from the command: ours ${first.oursMedian.toFixed(1)} ms, ` +
    `git log --graph --oneline -n 3000 --all ${first.peerMedian.toFixed(1)} ms; ${first.ratioText}`);
  const append = await alternate("history_page_10", appendPage10, peer, ROUNDS);
  console.log(`history graph, page 10 appended (rows 2,700 to 3,000) from the click: ours ${append.oursMedian.toFixed(1)} ms, ` +
    `git log --graph --oneline -n 3000 --all ${append.peerMedian.toFixed(1)} ms; ${append.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(work, { recursive: true, force: true });
}

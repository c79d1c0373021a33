// fuzzyFilter, the shared matcher of the command, session and pick lists, per keystroke over 200,000
// entries beside `fzf --filter` over the same list and the same queries of 1 to 8 characters,
// alternating sides over rounds. Like for like, both rank every match: fuzzyFilter without its row cap,
// fzf printing its whole ranked list (to /dev/null); fzf's figure also holds its start and its read of
// the list, shown alone on an empty list. The lists' 80-row cap is timed too, as a figure of ours with
// no peer. It does not time the file finder, which matches with its own FuzzyIndex
// (bench/ui/quick_open_page.mjs times that one in the page).
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { alternate, median } from "../side_by_side.mjs";
import { bundledMatcher, fzfFilter, fzfVersion, generatedPaths, generatedQueries, percentile } from "./quick_open_data.mjs";

const ROUNDS = 7;

// fzf's start and exit alone: the same command over an empty list (which fzf answers with 1, no match).
function fzfStart() {
  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    const done = spawnSync("fzf", ["--filter", "a"], { stdio: ["ignore", "ignore", "pipe"] });
    times.push(performance.now() - start);
    if (done.error || done.status !== 1) throw new Error(`fzf --filter over an empty list: ${done.error?.message ?? done.stderr}`);
  }
  return median(times);
}

const outDir = mkdtempSync(join(tmpdir(), "pellmorane-bench-quick-open-"));
try {
  const { fuzzyFilter, cap } = await bundledMatcher(outDir);
  const paths = generatedPaths();
  const listFile = join(outDir, "paths.txt");
  writeFileSync(listFile, `${paths.join("\n")}\n`);
  const queries = generatedQueries(paths);
  const timed = (fn) => async () => { const start = performance.now(); fn(); return performance.now() - start; };

  // Both sides must do the same work: the same set of matching paths for every query.
  const matches = new Map();
  for (const query of queries) {
    const mine = fuzzyFilter(paths, query, (p) => p, Infinity).length;
    const theirs = fzfFilter(listFile, query, "pipe").stdout.toString().split("\n").filter(Boolean).length;
    if (mine !== theirs || mine === 0) throw new Error(`"${query}": fuzzyFilter matches ${mine} paths, fzf ${theirs}`);
    matches.set(query, mine);
  }

  const ratios = [];
  const capped = [];
  console.log(`fuzzyFilter over ${paths.length} entries, every match ranked, beside fzf --filter ${fzfVersion()} ` +
    `(its start alone on an empty list ${fzfStart().toFixed(1)} ms):`);
  for (const query of queries) {
    const result = await alternate(`fuzzyFilter "${query}"`, timed(() => fuzzyFilter(paths, query, (p) => p, Infinity)),
      timed(() => fzfFilter(listFile, query, "ignore")), ROUNDS);
    ratios.push(...result.ratios);
    const cap80 = [];
    for (let i = 0; i < ROUNDS; i++) cap80.push(await timed(() => fuzzyFilter(paths, query, (p) => p, cap))());
    capped.push(...cap80);
    console.log(`  ${query.length} "${query}": ours median ${result.oursMedian.toFixed(1)} ms, p95 ${percentile(result.ours, 0.95).toFixed(1)} ms; ` +
      `fzf median ${result.peerMedian.toFixed(1)} ms, p95 ${percentile(result.peer, 0.95).toFixed(1)} ms; ${result.ratioText}; ${matches.get(query)} matches; ` +
      `ours keeping the best ${cap} ${median(cap80).toFixed(1)} ms`);
  }
  console.log(`fuzzyFilter: fuzzyFilter / fzf --filter, every match ranked on both sides, median ratio ${median(ratios).toFixed(2)} over every query and round`);
  console.log(`fuzzyFilter: keeping the best ${cap} (the lists' cap; no peer does this) median ${median(capped).toFixed(1)} ms over every query and round`);
} catch (error) {
  console.error(`fuzzyFilter benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}

// The file finder's matching cost per keystroke on a 200,000-path index: the interface's fuzzyFilter
// (with the file finder's row cap) beside `fzf --filter` over the same list and the same queries of 1 to
// 8 characters, alternating sides over rounds.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { alternate, median } from "../side_by_side.mjs";
import { bundledMatcher, fzfFilter, fzfVersion, generatedPaths, generatedQueries, percentile } from "./quick_open_data.mjs";

const ROUNDS = 7;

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
  console.log(`quick open over ${paths.length} paths (fuzzyFilter capped at ${cap} rows, fzf --filter ${fzfVersion()}):`);
  for (const query of queries) {
    const result = await alternate(`quick open "${query}"`, timed(() => fuzzyFilter(paths, query, (p) => p, cap)),
      timed(() => fzfFilter(listFile, query, "ignore")), ROUNDS);
    ratios.push(...result.ratios);
    console.log(`  ${query.length} "${query}": ours median ${result.oursMedian.toFixed(1)} ms, p95 ${percentile(result.ours, 0.95).toFixed(1)} ms; ` +
      `fzf median ${result.peerMedian.toFixed(1)} ms, p95 ${percentile(result.peer, 0.95).toFixed(1)} ms; ${result.ratioText}; ${matches.get(query)} matches`);
  }
  console.log(`quick open: fuzzyFilter / fzf --filter, median ratio ${median(ratios).toFixed(2)} over every query and round`);
} catch (error) {
  console.error(`quick open benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}

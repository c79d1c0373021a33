// fuzzyFilter, the shared matcher of the command, session and pick lists, per keystroke over 200,000
// entries (with an 80-row cap) beside `fzf --filter` over the same list and the same queries of 1 to 8
// characters, alternating sides over rounds. It does not time the file finder, which matches with its
// own FuzzyIndex (bench/ui/quick_open_page.mjs times that one in the page).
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
  console.log(`fuzzyFilter over ${paths.length} entries (capped at ${cap} rows, fzf --filter ${fzfVersion()}):`);
  for (const query of queries) {
    const result = await alternate(`fuzzyFilter "${query}"`, timed(() => fuzzyFilter(paths, query, (p) => p, cap)),
      timed(() => fzfFilter(listFile, query, "ignore")), ROUNDS);
    ratios.push(...result.ratios);
    console.log(`  ${query.length} "${query}": ours median ${result.oursMedian.toFixed(1)} ms, p95 ${percentile(result.ours, 0.95).toFixed(1)} ms; ` +
      `fzf median ${result.peerMedian.toFixed(1)} ms, p95 ${percentile(result.peer, 0.95).toFixed(1)} ms; ${result.ratioText}; ${matches.get(query)} matches`);
  }
  console.log(`fuzzyFilter: fuzzyFilter / fzf --filter, median ratio ${median(ratios).toFixed(2)} over every query and round`);
} catch (error) {
  console.error(`fuzzyFilter benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}

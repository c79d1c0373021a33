// The file finder's cost per keystroke on a 200,000-path index: the interface's fuzzyFilter (with the
// file finder's row cap) beside `fzf --filter` over the same list and the same queries of 1 to 8
// characters, alternating sides over rounds. fzf is timed as a user would run it: a process that reads
// the list from a file and writes its sorted matches. Node cannot import the interface's TypeScript, so
// the module is bundled with the interface's own Vite first.
import { spawnSync } from "node:child_process";
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { alternate, median } from "../side_by_side.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const UI = join(ROOT, "ui");
const PATHS = 200000;
const ROUNDS = 7;

// A small deterministic generator, so every run measures the same tree and the same queries.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, pick: (list) => list[Math.floor(next() * list.length)] };
}

// A monorepo-like tree: packages and apps with source, tests, styles, docs and assets, some deep.
function generatedPaths() {
  const random = generator(16);
  const tops = ["packages", "apps", "libs", "services", "tools"];
  const words = ["core", "auth", "billing", "editor", "search", "layout", "session", "render", "network", "storage",
    "profile", "settings", "payments", "chart", "table", "form", "modal", "router", "cache", "queue", "worker",
    "theme", "icons", "i18n", "upload", "preview", "history", "terminal", "diff", "merge"];
  const folders = ["src", "src/components", "src/hooks", "src/utils", "src/store", "src/api", "test", "tests/unit",
    "src/components/common", "src/views", "docs", "assets/images", "styles", "scripts", "src/features/panel"];
  const kinds = [[".ts", 5], [".tsx", 4], [".test.ts", 2], [".js", 2], [".json", 1], [".md", 1], [".css", 1],
    [".scss", 1], [".svg", 1], [".png", 1], [".cpp", 1], [".h", 1]];
  const extensions = kinds.flatMap(([ext, weight]) => Array(weight).fill(ext));
  const camel = (a, b) => a + b[0].toUpperCase() + b.slice(1);
  const seen = new Set();
  while (seen.size < PATHS) {
    const top = random.pick(tops);
    const pkg = `${random.pick(words)}-${random.pick(words)}`;
    const folder = random.pick(folders);
    const deeper = random.next() < 0.3 ? `/${random.pick(words)}` : "";
    const name = random.next() < 0.5 ? camel(random.pick(words), random.pick(words)) : `${random.pick(words)}_${random.pick(words)}`;
    seen.add(`${top}/${pkg}/${folder}${deeper}/${name}${Math.floor(random.next() * 40)}${random.pick(extensions)}`);
  }
  // fs_list_files answers byte-sorted relative paths.
  return [...seen].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// One query per length: characters taken in order from one of the paths, so each query matches something.
function generatedQueries(paths) {
  const random = generator(104);
  const queries = [];
  for (let length = 1; length <= 8; length++) {
    const path = random.pick(paths).toLowerCase().replace(/[^a-z0-9]/g, "");
    const at = [];
    for (let i = 0; i < length; i++) at.push(Math.floor(random.next() * path.length));
    queries.push(at.sort((a, b) => a - b).map((i) => path[i]).join(""));
  }
  return queries;
}

const percentile = (values, share) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(share * values.length) - 1)];

const outDir = mkdtempSync(join(tmpdir(), "pellmorane-bench-quick-open-"));
try {
  // One entry with the matcher and the file finder's row cap, so the figure follows both.
  const entry = join(outDir, "entry.ts");
  writeFileSync(entry, `export { fuzzyFilter } from ${JSON.stringify(join(UI, "src/base/fuzzy.ts"))};\n` +
    `export { FILE_CAP } from ${JSON.stringify(join(UI, "src/features/quickInput/modes.ts"))};\n`);
  const { build } = await import(pathToFileURL(join(UI, "node_modules/vite/dist/node/index.js")).href);
  await build({
    configFile: false, root: UI, logLevel: "silent",
    build: { ssr: entry, outDir: join(outDir, "out"), emptyOutDir: true, minify: false },
    ssr: { noExternal: true },
  });
  const { fuzzyFilter, FILE_CAP: cap } = await import(pathToFileURL(join(outDir, "out", "entry.js")).href);

  const paths = generatedPaths();
  const listFile = join(outDir, "paths.txt");
  writeFileSync(listFile, `${paths.join("\n")}\n`);
  const queries = generatedQueries(paths);

  const fzf = (query, output) => {
    const input = openSync(listFile, "r");
    try {
      const done = spawnSync("fzf", ["--filter", query], { stdio: [input, output, "pipe"], maxBuffer: 1 << 28 });
      if (done.error) throw done.error;
      if (done.status !== 0) throw new Error(`fzf --filter ${query} ended with ${done.status}: ${done.stderr}`);
      return done;
    } finally {
      closeSync(input);
    }
  };
  const ours = (query) => fuzzyFilter(paths, query, (p) => p, cap);
  const timed = (fn) => async () => { const start = performance.now(); fn(); return performance.now() - start; };

  // Both sides must do the same work: the same set of matching paths for every query.
  for (const query of queries) {
    const mine = fuzzyFilter(paths, query, (p) => p, Infinity).length;
    const theirs = fzf(query, "pipe").stdout.toString().split("\n").filter(Boolean).length;
    if (mine !== theirs || mine === 0) throw new Error(`"${query}": fuzzyFilter matches ${mine} paths, fzf ${theirs}`);
  }

  const ratios = [];
  console.log(`quick open over ${paths.length} paths (fuzzyFilter capped at ${cap} rows, fzf --filter ${spawnSync("fzf", ["--version"]).stdout.toString().trim()}):`);
  for (const query of queries) {
    const result = await alternate(`quick open "${query}"`, timed(() => ours(query)), timed(() => fzf(query, "ignore")), ROUNDS);
    ratios.push(...result.ratios);
    const matches = fuzzyFilter(paths, query, (p) => p, Infinity).length;
    console.log(`  ${query.length} "${query}": ours median ${result.oursMedian.toFixed(1)} ms, p95 ${percentile(result.ours, 0.95).toFixed(1)} ms; ` +
      `fzf median ${result.peerMedian.toFixed(1)} ms, p95 ${percentile(result.peer, 0.95).toFixed(1)} ms; ${result.ratioText}; ${matches} matches`);
  }
  console.log(`quick open: fuzzyFilter / fzf --filter, median ratio ${median(ratios).toFixed(2)} over every query and round`);
} catch (error) {
  console.error(`quick open benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}

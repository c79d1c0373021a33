// What both quick-open benchmarks measure: the same generated 200,000-path list and queries, the
// interface's matcher bundled for node, and `fzf --filter` run over the list as a user would run it.
import { spawnSync } from "node:child_process";
import { closeSync, openSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const UI = join(resolve(dirname(fileURLToPath(import.meta.url)), "../.."), "ui");
export const PATHS = 200000;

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
export function generatedPaths() {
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
export function generatedQueries(paths) {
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

export const percentile = (values, share) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(share * values.length) - 1)];

/** `fuzzyFilter` and the file finder's row cap, bundled with the interface's own Vite into `outDir`. */
export async function bundledMatcher(outDir) {
  const entry = join(outDir, "entry.ts");
  writeFileSync(entry, `export { fuzzyFilter } from ${JSON.stringify(join(UI, "src/base/fuzzy.ts"))};\n` +
    `export { FILE_CAP } from ${JSON.stringify(join(UI, "src/features/quickInput/modes.ts"))};\n`);
  const { build } = await import(pathToFileURL(join(UI, "node_modules/vite/dist/node/index.js")).href);
  await build({
    configFile: false, root: UI, logLevel: "silent",
    build: { ssr: entry, outDir: join(outDir, "out"), emptyOutDir: true, minify: false },
    ssr: { noExternal: true },
  });
  const { fuzzyFilter, FILE_CAP } = await import(pathToFileURL(join(outDir, "out", "entry.js")).href);
  return { fuzzyFilter, cap: FILE_CAP };
}

/** Runs `fzf --filter query` on the list in `listFile`; `output` is "pipe" (kept) or "ignore". */
export function fzfFilter(listFile, query, output) {
  const input = openSync(listFile, "r");
  try {
    const done = spawnSync("fzf", ["--filter", query], { stdio: [input, output, "pipe"], maxBuffer: 1 << 28 });
    if (done.error) throw done.error;
    if (done.status !== 0) throw new Error(`fzf --filter ${query} ended with ${done.status}: ${done.stderr}`);
    return done;
  } finally {
    closeSync(input);
  }
}

/** `fzf --filter query < list | head -n count`, what a user runs for the best `count`: fzf still ranks every
 *  match before it prints the first. */
export function fzfTop(listFile, query, count) {
  const done = spawnSync("sh", ["-c", 'fzf --filter "$1" < "$2" | head -n "$3" > /dev/null', "sh", query, listFile, String(count)],
    { stdio: ["ignore", "ignore", "pipe"] });
  if (done.error) throw done.error;
  if (done.status !== 0 || done.stderr.length > 0) throw new Error(`fzf --filter ${query} | head: ${done.status}: ${done.stderr}`);
  return done;
}

export const fzfVersion = () => spawnSync("fzf", ["--version"]).stdout.toString().trim();

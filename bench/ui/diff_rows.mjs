// Rows of a generated 20,000-line patch (parse, re-cut to 3 lines of context, split pairing) beside
// jsdiff's parsePatch alone on the same text, the floor of any table built on it. Node cannot import the
// interface's TypeScript, so the module is bundled with the interface's own Vite first.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const UI = join(ROOT, "ui");
const WARM_UP = 5;
const ROUNDS = 15;
const LINES = 20000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Hunks of 1,000 lines: in every 10 lines, 8 of context and one line changed.
function generatedPatch() {
  const out = ["diff --git a/big.ts b/big.ts", "--- a/big.ts", "+++ b/big.ts"];
  let old = 1;
  for (let hunk = 0; hunk < LINES / 1000; hunk++) {
    out.push(`@@ -${old},900 +${old},900 @@`);
    for (let i = 0; i < 100; i++) {
      for (let k = 0; k < 8; k++) out.push(` const value${old + i * 9 + k} = compute(${k});`);
      out.push(`-const changed${old + i * 9 + 8} = old();`, `+const changed${old + i * 9 + 8} = updated();`);
    }
    old += 900 + 50;
  }
  return `${out.join("\n")}\n`;
}

const outDir = mkdtempSync(join(tmpdir(), "pellmorane-bench-diff-"));
try {
  const { build } = await import(pathToFileURL(join(UI, "node_modules/vite/dist/node/index.js")).href);
  await build({
    configFile: false, root: UI, logLevel: "silent",
    build: { ssr: join(UI, "src/base/diffRows.ts"), outDir, emptyOutDir: true, minify: false },
    ssr: { noExternal: true },
  });
  const { diffRows, splitRows } = await import(pathToFileURL(join(outDir, "diffRows.js")).href);
  const { parsePatch } = await import(pathToFileURL(join(UI, "node_modules/diff/libesm/index.js")).href);

  const patch = generatedPatch();
  const ours = () => splitRows(diffRows(patch)).length;
  const floor = () => parsePatch(patch)[0].hunks.length;
  const time = (fn) => { const start = performance.now(); fn(); return performance.now() - start; };

  const rows = diffRows(patch).length;
  const parsedLines = parsePatch(patch)[0].hunks.reduce((n, h) => n + h.lines.length, 0);
  if (parsedLines !== LINES) throw new Error(`the generated patch has ${parsedLines} lines, not ${LINES}`);
  if (rows === 0) throw new Error("diffRows gave no rows for the generated patch");

  for (let i = 0; i < WARM_UP; i++) { ours(); floor(); }
  const a = [], b = [], ratios = [];
  for (let i = 0; i < ROUNDS; i++) {
    const x = time(ours);
    const y = time(floor);
    a.push(x); b.push(y); ratios.push(x / y);
  }
  console.log(`diff rows of a ${LINES}-line patch: ours ${median(a).toFixed(1)} ms (aim < 50 ms), ` +
    `parsePatch alone (the floor, a limit, not a peer) ${median(b).toFixed(1)} ms, median ratio ${median(ratios).toFixed(2)} (${ROUNDS} rounds), rows ${rows}`);
} catch (error) {
  console.error(`diff rows benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}

// The review's undo chain (rebuildFileState) on a 20,000-line file edited by 30 patches, beside GNU
// `patch -R` undoing the same 30 patches, newest first, on a copy of the file in one run. The patches are
// jsdiff's two-file patches with the whole file as context, as opencode records them. Node cannot import the interface's TypeScript, so
// the module is bundled with the interface's own Vite first.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { alternate } from "../side_by_side.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const UI = join(ROOT, "ui");
const LINES = 20000;
const PATCHES = 30;
const ROUNDS = 9;
const run = promisify(execFile);

// Each edit changes three lines and inserts one, spread over the file so every patch has its own place.
function versions() {
  let lines = Array.from({ length: LINES }, (_, i) => `  const value${i} = compute(${i % 97}, "${"x".repeat(i % 40)}");`);
  const texts = [`${lines.join("\n")}\n`];
  for (let k = 0; k < PATCHES; k++) {
    lines = [...lines];
    const at = Math.floor(((k * 7919) % PATCHES) * (LINES / PATCHES)) + 10;
    for (let j = 0; j < 3; j++) lines[at + j * 5] = `  const edited${k}_${j} = agent(${k});`;
    lines.splice(at + 20, 0, `  // added by edit ${k}`);
    texts.push(`${lines.join("\n")}\n`);
  }
  return texts;
}

const work = mkdtempSync(join(tmpdir(), "pellmorane-bench-review-"));
try {
  const { build } = await import(pathToFileURL(join(UI, "node_modules/vite/dist/node/index.js")).href);
  await build({
    configFile: false, root: UI, logLevel: "silent",
    build: { ssr: join(UI, "src/base/review.ts"), outDir: join(work, "out"), emptyOutDir: true, minify: false },
    ssr: { noExternal: true },
  });
  const { rebuildFileState } = await import(pathToFileURL(join(work, "out", "review.js")).href);
  const { createTwoFilesPatch } = await import(pathToFileURL(join(UI, "node_modules/diff/libesm/index.js")).href);

  const texts = versions();
  const patches = texts.slice(1).map((after, i) => createTwoFilesPatch("big.ts", "big.ts", texts[i], after, "", "", { context: Number.MAX_SAFE_INTEGER }));
  const original = texts[0];
  const current = texts[PATCHES];
  const file = { rel: "big.ts", abs: "/p/big.ts", patches, firstStatus: "modified", lastStatus: "modified", additions: 0, deletions: 0 };
  const readers = { unsavedBuffer: () => null, readFile: async () => ({ content: current, bom: false, mtime: 1 }) };
  const reversedInput = join(work, "newest-first.patch");
  writeFileSync(reversedInput, [...patches].reverse().join(""));
  const copy = join(work, "big.ts");

  let oursText = null;
  let peerText = null;
  const ours = async () => {
    const start = performance.now();
    const state = await rebuildFileState(file, readers);
    const ms = performance.now() - start;
    if (!state?.exact) throw new Error("the undo chain did not reach the first text");
    oursText = state.before;
    return ms;
  };
  const peer = async () => {
    writeFileSync(copy, current);
    const start = performance.now();
    await run("patch", ["-R", "-s", "-f", "--no-backup-if-mismatch", "-i", reversedInput, copy]);
    const ms = performance.now() - start;
    peerText = readFileSync(copy, "utf8");
    return ms;
  };

  const result = await alternate("review rebuild", ours, peer, ROUNDS);
  const same = oursText === original && peerText === original;
  console.log(`review rebuild of a ${LINES}-line file through ${PATCHES} patches: ours ${result.oursMedian.toFixed(1)} ms, ` +
    `patch -R ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}, same text as before the edits: ${same ? "yes" : "no"}`);
  if (!same) process.exitCode = 1;
} catch (error) {
  console.error(`review rebuild benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  rmSync(work, { recursive: true, force: true });
}

// The source control view in Chromium against the real program headless: from the "fs://changed" event
// that reports one more (or one fewer) changed file to the frame whose "Cambios" section counts it (the
// decorations come from the same store update), less the store's 350 ms refresh debounce, beside
// `git status --porcelain=v1 -z -b --untracked-files=normal` (the program's own query) on the same
// clone. The clone is of the repository bench/git/run.sh keeps (generated here when missing), with
// 5,000 files changed (the program's status cap); each round puts one of them back or changes it again.
// Usage: node bench/ui/git_status_view.mjs [rounds]
import { spawn, spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_GIT_STATUS_VIEW_ROUNDS ?? 7);
const CHANGED = 5000;
const LOOKUP_MS = 150000;
const REFRESH_DELAY_MS = 350;
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const BUILD = resolve(process.env.PELLMORANE_BUILD_DIR ?? join(ROOT, "build"));
const KEPT = join(BUILD, "bench/git/repo");
const GIT_ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" };

function git(cwd, args) {
  const result = spawnSync("git", args, { cwd, env: GIT_ENV, encoding: "utf8", maxBuffer: 1 << 28 });
  if (result.status !== 0) throw new Error(`git ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// The generator's path of file i (bench/git/generate.sh: 500 folders).
const fileOf = (i) => `d${String(i % 500).padStart(3, "0")}/f${String(i).padStart(5, "0")}.txt`;

function status(cwd) {
  return new Promise((resolvePromise, reject) => {
    const start = performance.now();
    const child = spawn("git", ["status", "--porcelain=v1", "-z", "-b", "--untracked-files=normal"], { cwd, env: GIT_ENV, stdio: ["ignore", "pipe", "inherit"] });
    let entries = -1; // the branch line
    child.stdout.on("data", (chunk) => {
      for (const byte of chunk) if (byte === 0) entries++;
    });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolvePromise({ ms: performance.now() - start, entries }) : reject(new Error(`git status ended with ${code}`))));
  });
}

if (!existsSync(join(KEPT, ".git"))) {
  const made = spawnSync("bash", [join(ROOT, "bench/git/generate.sh"), KEPT], { stdio: "inherit", env: GIT_ENV });
  if (made.status !== 0) throw new Error("the benchmark repository could not be generated");
}
const work = mkdtempSync(join(tmpdir(), "pellmorane-bench-git-status-view-"));
const project = join(work, "repo");
const fake = await startFakeLlm();
try {
  git(work, ["clone", "-q", KEPT, project]);
  for (let i = 0; i < CHANGED; i++) appendFileSync(join(project, fileOf(i * 7)), "changed\n");
  const app = await startHeadless({ home: agentHome(fake, { project }), env: { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" } });
  let changedAt = [];
  const { page } = await openWorkbench(app, LOOKUP_MS, {
    beforeLoad: (p) => p.on("websocket", (ws) => ws.on("framereceived", (f) => {
      if (String(f.payload).includes("fs://changed")) changedAt.push(Date.now());
    })),
  });
  await page.keyboard.press("Control+Shift+G");
  const count = () => page.evaluate(() => {
    const section = [...document.querySelectorAll(".scm-view .pane-section")]
      .find((s) => s.querySelector(".pane-section-title")?.textContent === "Cambios");
    return Number(section?.querySelector(".pane-section-count")?.textContent ?? 0);
  });
  for (const deadline = Date.now() + LOOKUP_MS; (await count()) !== CHANGED;) {
    if (Date.now() > deadline) throw new Error(`the view never listed ${CHANGED} changes`);
    await new Promise((r) => setTimeout(r, 200));
  }

  // Odd rounds put one changed file back, even ones change it again: the count moves every round.
  const extra = join(project, fileOf(0));
  const original = git(project, ["show", `HEAD:${fileOf(0)}`]);
  let changed = true;
  let viewCount = 0;
  const ours = async () => {
    changed = !changed;
    const expected = changed ? CHANGED : CHANGED - 1;
    changedAt = [];
    const painted = page.evaluate((expected) => new Promise((resolvePromise, reject) => {
      const started = Date.now();
      const look = () => {
        const section = [...document.querySelectorAll(".scm-view .pane-section")]
          .find((s) => s.querySelector(".pane-section-title")?.textContent === "Cambios");
        if (Number(section?.querySelector(".pane-section-count")?.textContent ?? 0) === expected) {
          requestAnimationFrame(() => resolvePromise(Date.now()));
        } else if (Date.now() - started > 120000) reject(new Error(`the view never counted ${expected}`));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), expected);
    writeFileSync(extra, changed ? `${original}changed\n` : original);
    const at = await painted;
    if (changedAt.length === 0) throw new Error("no fs://changed event arrived");
    viewCount = expected;
    return at - changedAt[0] - REFRESH_DELAY_MS;
  };
  const peer = async () => {
    const answer = await status(project);
    if (answer.entries !== viewCount) throw new Error(`git status listed ${answer.entries} entries, the view ${viewCount}`);
    return answer.ms;
  };
  const result = await alternate("git_status_view", ours, peer, ROUNDS);
  console.log(`git status view, ${CHANGED} changed files: fs://changed to list painted (debounce excluded) ${result.oursMedian.toFixed(1)} ms, ` +
    `git status --porcelain ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(work, { recursive: true, force: true });
}

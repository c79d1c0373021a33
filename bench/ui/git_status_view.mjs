// The source control view in Chromium against the real program headless, beside the
// `git status --porcelain=v2` a user runs and beside code-server's source control view in the same
// Chromium, each on a clone of its own of the repository bench/git/run.sh keeps (generated here when
// missing), with 5,000 files changed (the program's status cap); each round puts one of them back or
// changes it again. Ours is timed twice in each round, both beside git status: the whole refresh, from
// the write to the first frame whose "Cambios" section counts it (the watcher's quiet time and the
// store's wait after its batch included), and the view's own part, from the "fs://changed" event that
// reports the file to that frame less the store's wait. code-server is timed like the whole refresh, to
// the frame whose "Changes" group counts it (its watcher and its own debounce included).
// Usage: node bench/ui/git_status_view.mjs [rounds]
import { spawn, spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { startCodeServer } from "../peers/code_server.mjs";
import { median } from "../side_by_side.mjs";

const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_GIT_STATUS_VIEW_ROUNDS ?? 7);
const CHANGED = 5000;
const LOOKUP_MS = 150000;
const PAINT_MS = 120000;
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The store's wait after a watcher batch, as the interface defines it.
const REFRESH_DELAY_MS = Number(readFileSync(join(ROOT, "ui/src/features/git/gitStore.ts"), "utf8")
  .match(/GIT_REFRESH_AFTER_WATCH_MS = (\d+)/)?.[1] ?? NaN);
if (!Number.isFinite(REFRESH_DELAY_MS)) throw new Error("GIT_REFRESH_AFTER_WATCH_MS is not in ui/src/features/git/gitStore.ts");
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

// `git status --porcelain=v2`: one line per entry (no branch header without --branch).
function status(cwd) {
  return new Promise((resolvePromise, reject) => {
    const start = performance.now();
    const child = spawn("git", ["status", "--porcelain=v2"], { cwd, env: GIT_ENV, stdio: ["ignore", "pipe", "inherit"] });
    let entries = 0;
    child.stdout.on("data", (chunk) => {
      for (const byte of chunk) if (byte === 10) entries++;
    });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolvePromise({ ms: performance.now() - start, entries }) : reject(new Error(`git status ended with ${code}`))));
  });
}

// In the page: the time (Date.now) of the first frame whose count, read by `read`, is `expected`.
function paintedAt(page, read, expected) {
  return page.evaluate(([source, expected, limit]) => new Promise((resolvePromise, reject) => {
    const count = new Function(`return (${source})()`);
    const started = Date.now();
    const look = () => {
      if (count() === expected) requestAnimationFrame(() => resolvePromise(Date.now()));
      else if (Date.now() - started > limit) reject(new Error(`the view never counted ${expected} (it shows ${count()})`));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }), [read.toString(), expected, PAINT_MS]);
}

const oursCount = () => {
  const section = [...document.querySelectorAll(".scm-view .pane-section")]
    .find((s) => s.querySelector(".pane-section-title")?.textContent === "Cambios");
  return Number(section?.querySelector(".pane-section-count")?.textContent ?? 0);
};
const codeServerCount = () => {
  const group = document.querySelector('.scm-view .monaco-list-row[aria-label="Changes"] .monaco-count-badge');
  return Number(group?.textContent ?? 0);
};

async function waitCount(page, read, expected) {
  for (const deadline = Date.now() + LOOKUP_MS; (await page.evaluate(`(${read.toString()})()`)) !== expected;) {
    if (Date.now() > deadline) throw new Error(`the view never listed ${expected} changes`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

if (!existsSync(join(KEPT, ".git"))) {
  const made = spawnSync("bash", [join(ROOT, "bench/git/generate.sh"), KEPT], { stdio: "inherit", env: GIT_ENV });
  if (made.status !== 0) throw new Error("the benchmark repository could not be generated");
}
const work = mkdtempSync(join(tmpdir(), "pellmorane-bench-git-status-view-"));
const fake = await startFakeLlm();
let codeServer;
try {
  // A clone for each side: neither watcher sees the other's writes.
  const clone = (name) => {
    const folder = join(work, name);
    git(work, ["clone", "-q", KEPT, folder]);
    for (let i = 0; i < CHANGED; i++) appendFileSync(join(folder, fileOf(i * 7)), "changed\n");
    return folder;
  };
  const project = clone("repo");
  const peerProject = clone("peer");

  const app = await startHeadless({ home: agentHome(fake, { project }), env: { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" } });
  let changedAt = [];
  const { page } = await openWorkbench(app, LOOKUP_MS, {
    beforeLoad: (p) => p.on("websocket", (ws) => ws.on("framereceived", (f) => {
      if (String(f.payload).includes("fs://changed")) changedAt.push(Date.now());
    })),
  });
  await page.keyboard.press("Control+Shift+G");
  await waitCount(page, oursCount, CHANGED);

  codeServer = await startCodeServer(peerProject, {}, { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" });
  // The same Chromium as ours.
  const peerPage = await page.context().browser().newPage({ viewport: { width: 1600, height: 900 } });
  await peerPage.goto(codeServer.url, { waitUntil: "domcontentloaded", timeout: LOOKUP_MS });
  await peerPage.locator(".monaco-workbench").waitFor({ timeout: LOOKUP_MS });
  await peerPage.keyboard.press("Control+Shift+G");
  await waitCount(peerPage, codeServerCount, CHANGED);

  // Odd rounds put one changed file back, even ones change it again: the count moves every round.
  const side = (folder) => {
    const extra = join(folder, fileOf(0));
    const original = git(folder, ["show", `HEAD:${fileOf(0)}`]);
    let changed = true;
    return () => {
      changed = !changed;
      return { expected: changed ? CHANGED : CHANGED - 1, write: () => writeFileSync(extra, changed ? `${original}changed\n` : original) };
    };
  };
  const oursNext = side(project);
  const peerNext = side(peerProject);
  let viewCount = 0;
  const oursRound = async () => {
    const { expected, write } = oursNext();
    changedAt = [];
    const painted = paintedAt(page, oursCount, expected);
    const wrote = Date.now();
    write();
    const at = await painted;
    if (changedAt.length === 0) throw new Error("no fs://changed event arrived");
    viewCount = expected;
    return { fromEvent: at - changedAt[0] - REFRESH_DELAY_MS, fromWrite: at - wrote };
  };
  const gitRound = async () => {
    const answer = await status(project);
    if (answer.entries !== viewCount) throw new Error(`git status listed ${answer.entries} entries, the view ${viewCount}`);
    return answer.ms;
  };
  const codeServerRound = async () => {
    const { expected, write } = peerNext();
    const painted = paintedAt(peerPage, codeServerCount, expected);
    const wrote = Date.now();
    write();
    return (await painted) - wrote;
  };

  const take = async (what, run) => {
    try {
      return await run();
    } catch (error) {
      throw new Error(`git_status_view: ${what}: ${error?.message ?? error}`, { cause: error });
    }
  };
  // A warm-up of each side, then rounds that alternate them.
  await take("ours", oursRound);
  await take("git status", gitRound);
  await take("code-server", codeServerRound);
  const rows = { ours: [], git: [], codeServer: [], wholeVsGit: [], vsGit: [], vsCodeServer: [] };
  for (let i = 0; i < ROUNDS; i++) {
    const o = await take("ours", oursRound);
    const g = await take("git status", gitRound);
    const c = await take("code-server", codeServerRound);
    rows.ours.push(o);
    rows.git.push(g);
    rows.codeServer.push(c);
    rows.wholeVsGit.push(o.fromWrite / g);
    rows.vsGit.push(o.fromEvent / g);
    rows.vsCodeServer.push(o.fromWrite / c);
  }
  const drawn = await page.locator(".scm-view .scm-row").count();
  const ms = (values) => median(values).toFixed(1);
  console.log(`git status view, ${CHANGED} changed files: whole refresh, write to list painted ${ms(rows.ours.map((o) => o.fromWrite))} ms ` +
    `(the watcher's quiet time and the store's ${REFRESH_DELAY_MS} ms wait included), git status --porcelain=v2 ${ms(rows.git)} ms, ` +
    `median ratio ${median(rows.wholeVsGit).toFixed(2)} (${ROUNDS} rounds); ${drawn} rows drawn`);
  console.log(`git status view, ${CHANGED} changed files: fs://changed to list painted (the store's wait excluded) ` +
    `${ms(rows.ours.map((o) => o.fromEvent))} ms, git status --porcelain=v2 ${ms(rows.git)} ms, median ratio ${median(rows.vsGit).toFixed(2)} (${ROUNDS} rounds)`);
  console.log(`git status view, ${CHANGED} changed files: write to list painted ${ms(rows.ours.map((o) => o.fromWrite))} ms, ` +
    `code-server's source control view ${ms(rows.codeServer)} ms, median ratio ${median(rows.vsCodeServer).toFixed(2)} (${ROUNDS} rounds)`);
} finally {
  await cleanupAll();
  await codeServer?.stop();
  await fake.close();
  rmSync(work, { recursive: true, force: true });
}

// The program with its window and tray under Xvfb (scripts/test starts Xvfb and openbox): a private session
// bus per test with the StatusNotifierWatcher helper, so the indicator registers and its menu items can be
// pressed through com.canonical.dbusmenu; xdotool tells whether the window is mapped and active.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, realpathSync } from "node:fs";
import { join, resolve } from "node:path";
import { ROOT, BIN, CHECKS_BIN, tempHome, startProcess, run, sleep, cleanupAll } from "./harness.mjs";

after(cleanupAll);

const BUILD = process.env.PELLMORANE_BUILD_DIR ? resolve(process.env.PELLMORANE_BUILD_DIR) : join(ROOT, "build");
const WATCHER = process.env.PELLMORANE_SNI_WATCHER || join(BUILD, "tests/core/pm-sni-watcher");
const skip = process.env.DISPLAY ? false : "needs an X display (scripts/test starts Xvfb)";
const CLASS = "^com\\.pellmorane\\.desktop$";
// The indicator registers once the program is set up, which a loaded machine can stretch past 20 s.
const REGISTER_MS = 60000;

async function waitFor(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const value = await check();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A home, a private session bus and the watcher on it; the environment to start the program with.
async function desktop() {
  const home = tempHome();
  const bus = startProcess("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env: home.env });
  const address = await bus.waitForLine(/^unix:/);
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: address };
  const watcher = startProcess(WATCHER, ["serve"], { env });
  await watcher.waitForLine(/^ready$/);
  const tray = async (...args) => run(WATCHER, args, { env });
  return { env, watcher, tray };
}

const visibleWindows = async (pid) =>
  // --all: xdotool's conditions are alternatives otherwise.
  (await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--classname", CLASS])).stdout.split("\n").filter(Boolean);
// The active window's title when it is one of `pid`'s windows.
async function activeTitleOf(pid) {
  const active = (await run("xdotool", ["getactivewindow"])).stdout.trim();
  if (!(await visibleWindows(pid)).includes(active)) return "";
  return (await run("xdotool", ["getactivewindow", "getwindowname"])).stdout.trim();
}

test("a second launch with --hidden exits 0 and the running window is the active one", { skip }, async () => {
  const { env, watcher } = await desktop();
  const first = startProcess(BIN, [], { env });
  await watcher.waitForLine(/^registered /, REGISTER_MS);
  await waitFor(async () => (await visibleWindows(first.child.pid)).length > 0, "the window");
  const second = await run(BIN, ["--hidden"], { env, timeoutMs: 30000 });
  assert.equal(second.code, 0, second.stderr);
  await waitFor(async () => (await activeTitleOf(first.child.pid)) === "PellMorane", "the main window active");
  assert.equal(first.child.exitCode, null, "the first instance goes on");
});

test("started hidden, the tray shows the window only when asked", { skip }, async () => {
  const { env, watcher, tray } = await desktop();
  const app = startProcess(BIN, ["--hidden"], { env });
  await watcher.waitForLine(/^registered /, REGISTER_MS);
  const described = await tray("describe");
  assert.deepEqual(described.stdout.trim().split("\n"), ["main", "PellMorane"], described.stderr);
  await sleep(1500);
  assert.deepEqual(await visibleWindows(app.child.pid), [], "no window is mapped");
  const clicked = await tray("click", "Abrir PellMorane");
  assert.equal(clicked.code, 0, clicked.stderr);
  await waitFor(async () => (await visibleWindows(app.child.pid)).length > 0, "the window after Abrir");
  await waitFor(async () => (await activeTitleOf(app.child.pid)) === "PellMorane", "the window active");
});

test("Salir asks the page, which quits, and the program ends with 0", { skip }, async () => {
  const { env, watcher, tray } = await desktop();
  const app = startProcess(CHECKS_BIN, ["--page", "/quit-check.html"], { env });
  await watcher.waitForLine(/^registered /, REGISTER_MS);
  await waitFor(async () => {
    const ids = await visibleWindows(app.child.pid);
    return ids.length && (await run("xdotool", ["getwindowname", ids[0]])).stdout.trim() === "quit-check ready";
  }, "the quit page's listener");
  const clicked = await tray("click", "Salir de PellMorane");
  assert.equal(clicked.code, 0, clicked.stderr);
  const exit = await Promise.race([app.exited, sleep(20000).then(() => "still running")]);
  assert.deepEqual(exit, { code: 0, signal: null });
});

test("the autostart entry is valid and its command starts the program in the tray", { skip }, async () => {
  const { env, watcher } = await desktop();
  const writer = startProcess(BIN, ["--headless"], { env });
  const line = await writer.waitForLine(/^dev-bridge /);
  const url = line.slice("dev-bridge ".length);
  const set = await run(join(ROOT, "scripts/invoke"), [url, "autostart_set", '{"enabled":true}'], { env: { PELLMORANE_BUILD_DIR: BUILD } });
  assert.equal(set.stdout.trim(), "true", set.stderr);
  await run(join(ROOT, "scripts/invoke"), [url, "app_quit"], { env: { PELLMORANE_BUILD_DIR: BUILD } });
  await writer.exited;

  const entry = join(env.XDG_CONFIG_HOME, "autostart", "com.pellmorane.desktop.desktop");
  const validated = await run("desktop-file-validate", [entry]);
  assert.equal(validated.code, 0, validated.stdout + validated.stderr);
  const exec = /^Exec=(.*)$/m.exec(readFileSync(entry, "utf8"))[1].split(" ");
  assert.deepEqual(exec, [realpathSync(BIN), "--hidden"]);

  const started = startProcess(exec[0], exec.slice(1), { env });
  await watcher.waitForLine(/^registered /, REGISTER_MS);
  await sleep(1500);
  assert.deepEqual(await visibleWindows(started.child.pid), [], "no window is mapped");
  assert.equal(started.child.exitCode, null, "it runs in the tray");
});

// The real GTK window under Xvfb (started by scripts/test with openbox and a D-Bus session),
// observed from outside with xdotool and xprop.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { BIN, TESTHOST, tempHome, startProcess, run, sleep, cleanupAll } from "./harness.mjs";

after(cleanupAll);

const skip = process.env.DISPLAY ? false : "needs an X display (scripts/test starts Xvfb)";

async function findWindow(args, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const res = await run("xdotool", ["search", ...args]);
    const ids = res.stdout.split("\n").filter(Boolean);
    if (ids.length) return ids[ids.length - 1];
    await sleep(100);
  }
  throw new Error(`no window for ${args.join(" ")}`);
}

async function waitFor(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const windowState = async (id) => (await run("xprop", ["-id", id, "_NET_WM_STATE"])).stdout;
const activeWindow = async () => (await run("xdotool", ["getactivewindow"])).stdout.trim();

test("the window opens, and a second launch shows and focuses it and exits 0", { skip }, async () => {
  const home = tempHome();
  const first = startProcess(BIN, [], { env: home.env });
  const id = await findWindow(["--all", "--onlyvisible", "--pid", String(first.child.pid), "--classname", "^com\\.pellmorane\\.desktop$"]);
  assert.equal((await run("xdotool", ["getwindowname", id])).stdout.trim(), "PellMorane");

  await run("xdotool", ["windowminimize", "--sync", id]);
  await waitFor(async () => (await windowState(id)).includes("_NET_WM_STATE_HIDDEN"), "minimised");

  const second = await run(BIN, ["--hidden", "whatever"], { env: home.env, timeoutMs: 20000 });
  assert.equal(second.code, 0, second.stderr);
  await waitFor(async () => !(await windowState(id)).includes("_NET_WM_STATE_HIDDEN"), "un-minimised");
  await waitFor(async () => (await activeWindow()) === id, "focused");
  assert.equal(first.child.exitCode, null, "the first instance goes on");
});

test("--hidden keeps the window hidden until a second launch shows it", { skip }, async () => {
  const home = tempHome();
  const first = startProcess(BIN, ["--hidden"], { env: home.env });
  const pid = String(first.child.pid);
  await findWindow(["--all", "--pid", pid, "--classname", "^com\\.pellmorane\\.desktop$"]);
  await sleep(1500);
  const visible = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", pid, "--classname", "^com\\.pellmorane\\.desktop$"]);
  assert.equal(visible.stdout.trim(), "", "no visible window");
  const second = await run(BIN, [], { env: home.env, timeoutMs: 20000 });
  assert.equal(second.code, 0, second.stderr);
  const shown = await findWindow(["--all", "--onlyvisible", "--pid", pid, "--classname", "^com\\.pellmorane\\.desktop$"], 10000);
  assert.equal((await run("xdotool", ["getwindowname", shown])).stdout.trim(), "PellMorane");
});

test("the embedded page in the window sees the bridge, takes a long reply whole and calls out with the program's origin", { skip }, async () => {
  const origins = [];
  const server = createServer((req, res) => {
    origins.push(req.headers.origin ?? null);
    res.writeHead(200, { "access-control-allow-origin": req.headers.origin ?? "*", "content-type": "text/plain" });
    res.end(req.headers.origin ?? "none");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  after(() => server.close());
  const port = server.address().port;

  const home = tempHome();
  const host = startProcess(TESTHOST, ["--page", `/bridge-check.html?echo=${port}&long=1&report=1`], { env: home.env });
  const report = JSON.parse((await host.waitForLine(/^probe-report /, 30000)).slice("probe-report ".length));
  assert.equal(report.summary, "bridge-check ok", JSON.stringify(report));
  assert.equal(report.result.version, "0.2.0");
  assert.deepEqual(report.result.checks.map((c) => [c.name, c.ok]), [["bridge", true], ["version", true], ["event", true], ["origin", true],
    ["long", true]]);
  assert.equal(report.result.origin, "pellmorane://localhost");
  assert.deepEqual(origins, ["pellmorane://localhost"]);
  await findWindow(["--onlyvisible", "--name", "^bridge-check ok$"], 10000);
});

const xprop = async (id, property) => (await run("xprop", ["-id", id, property])).stdout;
const mapState = async (id) => /Map State: (\w+)/.exec((await run("xwininfo", ["-id", id])).stdout)?.[1];

test("the window maps with its title, a 980 by 620 minimum and the icon; --hidden leaves it unmapped", { skip }, async () => {
  const home = tempHome();
  const shown = startProcess(BIN, [], { env: home.env });
  const id = await findWindow(["--all", "--onlyvisible", "--pid", String(shown.child.pid), "--classname", "^com\\.pellmorane\\.desktop$"]);
  assert.match(await xprop(id, "WM_NAME"), /^WM_NAME\(\w+\) = "PellMorane"$/m);
  const hints = await xprop(id, "WM_NORMAL_HINTS");
  assert.match(hints, /program specified minimum size: 980 by 620/, hints);
  assert.doesNotMatch(hints, /maximum size/, hints);
  assert.match(await xprop(id, "WM_CLASS"), /"com\.pellmorane\.desktop"/);
  const icons = [...(await xprop(id, "_NET_WM_ICON")).matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => Number(m[1]));
  assert.ok(icons.length > 0, "the window has an icon");
  assert.ok(icons.every((size, i) => size > 0 && icons.indexOf(size) === i), `icon sizes ${icons}`);
  assert.equal(await mapState(id), "IsViewable");
  await shown.stop();

  const hiddenHome = tempHome();
  const hidden = startProcess(BIN, ["--hidden"], { env: hiddenHome.env });
  const hiddenId = await findWindow(["--all", "--pid", String(hidden.child.pid), "--classname", "^com\\.pellmorane\\.desktop$"]);
  await sleep(1500);
  assert.equal(await mapState(hiddenId), "IsUnMapped");
});

// The test host's "probe_report" lines, parsed.
function reports(host, key) {
  return host.lines.filter((line) => line.startsWith("probe-report ")).map((line) => JSON.parse(line.slice("probe-report ".length))).filter((r) => key in r);
}

async function nextReport(host, key, count, timeoutMs = 15000) {
  await waitFor(async () => reports(host, key).length >= count, `report ${count} (${key})`, timeoutMs);
  return reports(host, key)[count - 1];
}

test("a setting saved by the page in the window is read back after a restart", { skip }, async () => {
  const home = tempHome();
  const first = startProcess(TESTHOST, ["--page", "/bridge-check.html?setting=kept%20%C2%ABuno%C2%BB&report=1"], { env: home.env });
  const saved = await nextReport(first, "summary", 1, 30000);
  assert.equal(saved.summary, "bridge-check ok", JSON.stringify(saved));
  assert.equal(saved.result.settingBefore, null);
  assert.equal(saved.result.secureContext, true);
  // Killed, not quit: what the page stored must already be safe.
  await first.stop();

  const second = startProcess(TESTHOST, ["--page", "/bridge-check.html?setting=&report=1"], { env: home.env });
  const read = await nextReport(second, "summary", 1, 30000);
  assert.equal(read.summary, "bridge-check ok", JSON.stringify(read));
  assert.equal(read.result.settingBefore, "kept «uno»");
});

test("Ctrl+wheel and Ctrl+plus/minus don't zoom the page; the program's zoom does", { skip }, async () => {
  const home = tempHome();
  const host = startProcess(TESTHOST, ["--page", "/bridge-check.html?watch=1&report=1"], { env: home.env });
  const verdict = await nextReport(host, "summary", 1, 30000);
  assert.equal(verdict.summary, "bridge-check ok", JSON.stringify(verdict));
  const ready = (await nextReport(host, "zoom", 1)).zoom;
  assert.equal(ready.kind, "ready");
  assert.ok(ready.innerWidth > 900, `page width ${ready.innerWidth}`);

  const id = await findWindow(["--onlyvisible", "--pid", String(host.child.pid), "--classname", "^com\\.pellmorane\\.testhost$"]);
  await run("xdotool", ["windowactivate", "--sync", id]);
  await waitFor(async () => (await activeWindow()) === id, "focused");
  await run("xdotool", ["mousemove", "--window", id, "400", "300"]);
  const actions = [
    { name: "ctrl+plus", args: ["key", "ctrl+plus"], kind: "key ctrl++" },
    { name: "ctrl+equal", args: ["key", "ctrl+equal"], kind: "key ctrl+=" },
    { name: "ctrl+minus", args: ["key", "ctrl+minus"], kind: "key ctrl+-" },
    { name: "ctrl+KP_Add", args: ["key", "ctrl+KP_Add"], kind: "key ctrl++" },
    { name: "ctrl+wheel up", args: ["keydown", "ctrl", "click", "4", "keyup", "ctrl"], kind: "wheel ctrl+up" },
    { name: "ctrl+wheel down", args: ["keydown", "ctrl", "click", "5", "keyup", "ctrl"], kind: "wheel ctrl+down" },
  ];
  let seen = 1;
  for (const action of actions) {
    await run("xdotool", action.args);
    // Each action may produce more than one report (a wheel click can be several events): take the last.
    await nextReport(host, "zoom", seen + 1);
    await sleep(300);
    const all = reports(host, "zoom");
    seen = all.length;
    const last = all[seen - 1].zoom;
    assert.equal(last.kind, action.kind, action.name);
    assert.equal(last.innerWidth, ready.innerWidth, `${action.name}: page width`);
    assert.equal(last.devicePixelRatio, ready.devicePixelRatio, `${action.name}: pixel ratio`);
  }

  await run("xdotool", ["key", "z"]);
  await waitFor(async () => reports(host, "zoom").some((r) => r.zoom.kind.startsWith("control-zoom")), "the control zoom");
  const control = reports(host, "zoom").find((r) => r.zoom.kind.startsWith("control-zoom")).zoom;
  assert.equal(control.kind, "control-zoom");
  assert.ok(Math.abs(control.innerWidth - ready.innerWidth / 1.5) <= 2, `zoomed width ${control.innerWidth} of ${ready.innerWidth}`);
});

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

test("the embedded page in the window sees the bridge and calls out with the program's origin", { skip }, async () => {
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
  const host = startProcess(TESTHOST, ["--page", `/bridge-check.html?echo=${port}&report=1`], { env: home.env });
  const report = JSON.parse((await host.waitForLine(/^probe-report /, 30000)).slice("probe-report ".length));
  assert.equal(report.summary, "bridge-check ok", JSON.stringify(report));
  assert.equal(report.result.version, "0.2.0");
  assert.deepEqual(report.result.checks.map((c) => [c.name, c.ok]), [["bridge", true], ["version", true], ["event", true], ["origin", true]]);
  assert.equal(report.result.origin, "pellmorane://localhost");
  assert.deepEqual(origins, ["pellmorane://localhost"]);
  await findWindow(["--onlyvisible", "--name", "^bridge-check ok$"], 10000);
});

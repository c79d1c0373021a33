// Terminals through the page: real Chromium, the headless program's dev bridge, a page channel and the
// user's real shells.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { startHeadless, launchChromium, cleanupAll, descendants, exeName, waitFor } from "./harness.mjs";

after(cleanupAll);

// `onEvent: "channel"` stands for a fresh page channel that drops its messages.
const call = (page, cmd, args) =>
  page.evaluate(([cmd, args]) => {
    if (args.onEvent === "channel") args.onEvent = new window.__PELLMORANE__.Channel(() => {});
    return window.__PELLMORANE__.invoke(cmd, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  }, [cmd, args]);

// Waits for `needle` in the terminal's output after `from` characters; answers the output's length.
async function output(page, id, needle, from = 0) {
  await page.waitForFunction(([id, needle, from]) => window.__terms[id].data.indexOf(needle, from) >= 0, [id, needle, from], { timeout: 15000 });
  return page.evaluate((id) => window.__terms[id].data.length, id);
}

test("the page runs a shell, types into it, resizes it and hears its end", async () => {
  const app = await startHeadless({ env: { SHELL: "/bin/bash" } });
  const project = join(app.home.home, "project");
  mkdirSync(project, { recursive: true });
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => typeof window.__PELLMORANE__?.invoke === "function", null, { timeout: 20000 });

  const shells = await call(page, "terminal_shells", {});
  assert.equal(shells.ok, true, shells.error);
  assert.deepEqual(Object.keys(shells.value[0]), ["id", "name", "path"]);
  assert.deepEqual(shells.value[0], { id: "bash", name: "Bash", path: "/bin/bash" });
  assert.equal(shells.value.at(-1).id, "sh");

  const spawned = await page.evaluate(async ([cwd, shell]) => {
    window.__terms = { one: { data: "", exits: [] } };
    const term = window.__terms.one;
    // Output comes as bare text, anything else as a record.
    const channel = new window.__PELLMORANE__.Channel((message) => {
      if (typeof message === "string") term.data += message;
      else term.exits.push(message);
    });
    return window.__PELLMORANE__.invoke("terminal_spawn", { args: { id: "one", cwd, shell }, onEvent: channel })
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  }, [project, shells.value[0].id]);
  assert.deepEqual(spawned, { ok: true, value: null });

  assert.deepEqual(await call(page, "terminal_write", { id: "one", data: "echo $PELLMORANE $((6*7))\r" }), { ok: true, value: null });
  let seen = await output(page, "one", "1 42");
  assert.deepEqual(await call(page, "terminal_resize", { id: "one", cols: 100, rows: 30 }), { ok: true, value: null });
  await call(page, "terminal_write", { id: "one", data: "stty size\r" });
  await output(page, "one", "30 100", seen);

  const cases = [
    { name: "missing cwd", cmd: "terminal_spawn", args: { args: { id: "two" }, onEvent: "channel" }, error: "invalid args `args` for command `terminal_spawn`: missing field `cwd`" },
    { name: "folder missing", cmd: "terminal_spawn", args: { args: { id: "two", cwd: join(project, "nope") }, onEvent: "channel" }, error: `la carpeta no existe: ${join(project, "nope")}` },
    { name: "unknown terminal", cmd: "terminal_write", args: { id: "two", data: "x" }, error: "la terminal ya no existe" },
    { name: "rows out of range", cmd: "terminal_resize", args: { id: "one", cols: 80, rows: 70000 }, error: null },
  ];
  for (const c of cases) {
    const answer = await call(page, c.cmd, c.args);
    assert.equal(answer.ok, false, c.name);
    if (c.error) assert.equal(answer.error, c.error, c.name);
    else assert.match(answer.error, /^invalid args `rows` for command `terminal_resize`: /, c.name);
  }
  assert.deepEqual(await call(page, "terminal_kill", { id: "two" }), { ok: true, value: null });

  assert.deepEqual(await call(page, "terminal_kill_all", {}), { ok: true, value: null });
  await page.waitForFunction(() => window.__terms.one.exits.length === 1, null, { timeout: 15000 });
  assert.deepEqual(await page.evaluate(() => window.__terms.one.exits), [{ kind: "exit", code: 129 }]);
  assert.deepEqual(await call(page, "terminal_write", { id: "one", data: "x" }), { ok: false, error: "la terminal ya no existe" });
});

// A WebSocket client of the dev bridge that reads until told to stop (`deafen`), and never after.
function rawClient(app) {
  return new Promise((resolve, reject) => {
    const socket = connect(app.port, "127.0.0.1");
    socket.once("error", reject);
    socket.write(`GET /__pellmorane/ws?key=${app.key} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nUpgrade: websocket\r\n` +
      `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    let heard = "";
    const waiters = [];
    const onData = (chunk) => {
      heard += chunk.toString("latin1");
      for (const w of [...waiters]) if (heard.includes(w.text)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
    };
    socket.on("data", onData);
    let id = 0;
    const client = {
      socket,
      // Sends one call without waiting for its reply.
      send(cmd, args) {
        const payload = Buffer.from(JSON.stringify({ kind: "invoke", id: ++id, cmd, args, key: app.key }));
        const length = payload.length < 126 ? Buffer.from([0x80 | payload.length])
          : Buffer.from([0x80 | 126, payload.length >> 8, payload.length & 0xff]);
        const mask = randomBytes(4);
        socket.write(Buffer.concat([Buffer.from([0x81]), length, mask, payload.map((b, i) => b ^ mask[i % 4])]));
        return id;
      },
      // Sends one call; answers once its reply has been read.
      call(cmd, args) {
        const text = `{"kind":"reply","id":${client.send(cmd, args)},"ok":true`;
        return new Promise((resolveReply, rejectReply) => {
          if (heard.includes(text)) return resolveReply();
          const timer = setTimeout(() => rejectReply(new Error(`no reply to ${cmd}: ${heard.slice(-300)}`)), 30000);
          waiters.push({ text, resolve: () => { clearTimeout(timer); resolveReply(); } });
        });
      },
      deafen() {
        socket.off("data", onData);
        socket.pause();
      },
    };
    // Frames sent before the handshake's answer are dropped.
    waiters.push({ text: "\r\n\r\n", resolve: () => client.call("terminal_shells", {}).then(() => resolve(client), reject) });
  });
}

const residentBytes = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
const written = (pid) => Number(/wchar: (\d+)/.exec(readFileSync(`/proc/${pid}/io`, "utf8"))[1]);

// `yes` in a terminal whose page reads nothing: the program stops reading it, so `yes` blocks, the
// program's memory stays where it was, and the page that does read is served throughout. A page that
// acknowledges output it never reads is dropped once it has left too much unread.
test("a page that reads nothing holds a flooding shell, and one that acknowledges without reading is dropped", async () => {
  // The drop is told in the program's log.
  const app = await startHeadless({ env: { SHELL: "/bin/bash", PELLMORANE_LOG: "warn" } });
  const project = join(app.home.home, "project");
  mkdirSync(project, { recursive: true });
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => typeof window.__PELLMORANE__?.invoke === "function", null, { timeout: 20000 });
  const yesProcesses = () => descendants(app.child.pid).filter((pid) => exeName(pid) === "yes");
  // The reading page's calls, each answered while the floods go on.
  const served = async (round) => {
    assert.equal((await call(page, "fs_read_dir", { dir: project })).ok, true);
    const echo = await call(page, "terminal_spawn", { args: { id: `echo-${round}`, cwd: project, shell: "sh" }, onEvent: "channel" });
    assert.deepEqual(echo, { ok: true, value: null });
    assert.deepEqual(await call(page, "terminal_kill", { id: `echo-${round}` }), { ok: true, value: null });
  };

  const cases = [
    { name: "reads nothing", acknowledge: false },
    { name: "acknowledges without reading", acknowledge: true },
  ];
  for (const c of cases) {
    const before = residentBytes(app.child.pid);
    const deaf = await rawClient(app);
    const floods = new Set(yesProcesses());
    const id = `flood-${cases.indexOf(c)}`;
    await deaf.call("terminal_spawn", { args: { id, cwd: project, shell: "bash" }, onEvent: "__CHANNEL__:1" });
    deaf.deafen();
    deaf.send("terminal_write", { id, data: "yes\r" });
    const yes = await waitFor(`${c.name}: yes running`, () => yesProcesses().find((pid) => !floods.has(pid)), 20000);
    if (c.acknowledge) {
      for (let i = 0; i < 50; ++i) deaf.send("terminal_ack", { id, chars: 1e15 });
      await app.waitForLine(/connection dropped/, 60000, { fromStderr: true });
    }
    for (let round = 0; round < 10; ++round) await served(`${c.name}-${round}`);
    // A page that reads nothing leaves `yes` a window of output, the pty's buffer and the socket's; a dropped
    // one at most the program's bound on what a page may leave unread.
    const limit = c.acknowledge ? 64 << 20 : 4 << 20;
    assert.ok(written(yes) < limit, `${c.name}: yes wrote ${written(yes)} bytes`);
    const grown = residentBytes(app.child.pid) - before;
    assert.ok(grown < 64 << 20, `${c.name}: the program grew by ${grown} bytes`);
    deaf.socket.destroy();
  }
});

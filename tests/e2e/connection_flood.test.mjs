// The headless program started with the common desktop limit of 1,024 descriptors (hard 4,096) under 3,000
// connections to its dev bridge that send one byte and stop: the page's open connection goes on answering
// files, terminals and git, every idle connection is closed, and a new connection works afterwards. The
// times are printed as figures; the machine may be busy, so they are not asserted. Then the program with
// opencode behind it under such a flood on its dev bridge and on its desktop endpoint at once: every new
// connection to either is answered, as the flood's oldest connections, which never finished a request head,
// make room for it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { join } from "node:path";
import { BIN, ROOT, startProcess, tempHome, gitRepo, cleanupAll } from "./harness.mjs";
import { bridgeClient } from "../../bench/ui/bridge_client.mjs";
import { startPhoneProgram } from "../remote/phone_harness.mjs";
import { desktopEndpoint } from "../desktop/mcp_harness.mjs";

let phoneApp;
after(async () => {
  await cleanupAll();
  if (phoneApp) await phoneApp.fake.close();
});

const FLOOD = Number(process.env.PELLMORANE_FLOOD || 3000);

async function startLimited() {
  const home = tempHome();
  const proc = startProcess("prlimit", ["--nofile=1024:4096", BIN, "--headless"], { env: home.env });
  const line = await proc.waitForLine(/^dev-bridge /, 60000);
  const match = /^dev-bridge http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]+)$/.exec(line);
  if (!match) throw new Error(`malformed dev-bridge line: ${line}`);
  return { ...proc, home, port: Number(match[1]), key: match[2] };
}

function softDescriptorLimit(pid) {
  const row = readFileSync(`/proc/${pid}/limits`, "utf8").split("\n").find((l) => l.startsWith("Max open files"));
  return Number(row.trim().split(/\s+/)[3]);
}

async function timed(what, promise) {
  const start = Date.now();
  const value = await promise;
  return { what, ms: Date.now() - start, value };
}

test("a flood of idle connections leaves the page served and ends at the deadline", { timeout: 240000 }, async () => {
  const app = await startLimited();
  assert.equal(softDescriptorLimit(app.child.pid), 4096, "the soft limit raised to the hard one at start");
  const { dir, git } = gitRepo();
  await git("init", "-q", "-b", "main");
  writeFileSync(join(dir, "a.txt"), "a\n");
  await git("add", "a.txt");
  await git("commit", "-qm", "uno", "--date", "2026-01-01T10:00:00Z");

  const page = await bridgeClient(app.port, app.key);
  const calls = async (round) => {
    const results = await Promise.all([
      timed("fs_read_dir", page.call("fs_read_dir", { dir })),
      timed("terminal_spawn", page.call("terminal_spawn", { args: { id: `t${round}`, cwd: dir, shell: "bash" }, onEvent: `__CHANNEL__:${round + 1}` })),
      timed("git_status", page.call("git_status", { worktree: dir })),
    ]);
    await page.call("terminal_kill", { id: `t${round}` });
    assert.ok(results[0].value.some((e) => e.name === "a.txt"), JSON.stringify(results[0].value));
    assert.ok(results[2].value, "git_status answered");
    return results;
  };
  const before = await calls(0);

  // The flood runs in a process of its own, so this one's event loop times only the page.
  const flood = startProcess(process.execPath, [join(ROOT, "tests/e2e/idle_clients.mjs"), String(app.port), String(FLOOD)]);
  let done = false;
  const ended = flood.waitForLine(/^\[/, 180000).finally(() => { done = true; });
  await flood.waitForLine(/^connected /, 60000);

  // The page's calls throughout the flood, until every idle connection is gone.
  const slowest = new Map();
  let rounds = 0;
  while (!done) {
    rounds += 1;
    for (const r of await calls(rounds)) slowest.set(r.what, Math.max(slowest.get(r.what) || 0, r.ms));
  }
  const times = JSON.parse(await ended).sort((a, b) => a - b);
  assert.equal(times.length, FLOOD);
  const within30 = times.filter((ms) => ms <= 30000).length;

  // A new connection afterwards.
  const fresh = await bridgeClient(app.port, app.key);
  const version = await timed("plugin:app|version", fresh.call("plugin:app|version"));
  assert.equal(version.value, "0.2.0");
  fresh.close();
  page.close();

  console.log(`flood: ${FLOOD} connections sending one byte, soft limit 1024 -> ${softDescriptorLimit(app.child.pid)}`);
  console.log(`page before the flood: ${before.map((r) => `${r.what} ${r.ms} ms`).join(", ")}`);
  console.log(`page during the flood (${rounds} rounds, slowest): ${[...slowest].map(([w, ms]) => `${w} ${ms} ms`).join(", ")}`);
  console.log(`idle connections closed: median ${times[Math.floor(times.length / 2)]} ms, last ${times.at(-1)} ms, ` +
    `${(100 * within30 / FLOOD).toFixed(1)}% within 30 s`);
  console.log(`new connection afterwards: ${version.ms} ms`);
});

// One request on a connection of its own, read to the server's end; rejects past `timeoutMs` or when the
// server closes without an answer.
function freshRequest(port, request, timeoutMs) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no answer within ${timeoutMs} ms`)); }, timeoutMs);
    socket.on("connect", () => socket.write(request));
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("error", (error) => { clearTimeout(timer); reject(error); });
    socket.on("close", () => {
      clearTimeout(timer);
      const text = Buffer.concat(chunks).toString();
      if (text) resolve(text); else reject(new Error("closed without an answer"));
    });
  });
}

function withTimeout(what, promise, timeoutMs) {
  let timer;
  const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${timeoutMs} ms`)), timeoutMs); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const count = (folder) => readdirSync(folder).length;

test("a one-byte flood from this PC leaves new connections to the page and the agent answered", { timeout: 300000 }, async () => {
  const ROUNDS = 40;
  // Far above the two seconds a person waits; without room made for them they were refused outright.
  const BOUND = 10000;
  phoneApp = await startPhoneProgram({ enabled: true });
  const bridge = /^http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]+)$/.exec(phoneApp.bridge);
  assert.ok(bridge, phoneApp.bridge);
  const [bridgePort, key] = [Number(bridge[1]), bridge[2]];
  const { endpoint } = await desktopEndpoint(phoneApp);
  const mcp = new URL(endpoint.url);
  const body = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list" });
  const toolsList = `POST ${mcp.pathname} HTTP/1.1\r\nHost: ${mcp.host}\r\nAuthorization: ${endpoint.authorization}\r\n` +
    `Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
    `Connection: close\r\n\r\n${body}`;
  const pid = phoneApp.program.child.pid;

  // The page's connection, open before the flood and kept through it.
  const page = await bridgeClient(bridgePort, key);
  assert.equal(await page.call("plugin:app|version"), "0.2.0");

  const floods = [bridgePort, Number(mcp.port)].map((port) =>
    startProcess(process.execPath, [join(ROOT, "tests/e2e/idle_clients.mjs"), String(port), String(FLOOD)]));
  await Promise.all(floods.map((flood) => flood.waitForLine(/^connected /, 60000)));

  const times = { bridge: [], tools: [] };
  let mostThreads = 0;
  let mostDescriptors = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    const started = Date.now();
    await Promise.all([
      (async () => {
        const fresh = await withTimeout(`dev-bridge connection ${round}`, bridgeClient(bridgePort, key), BOUND);
        try {
          assert.equal(await withTimeout(`plugin:app|version ${round}`, fresh.call("plugin:app|version"), BOUND), "0.2.0");
        } finally {
          fresh.close();
        }
        times.bridge.push(Date.now() - started);
      })(),
      (async () => {
        const answer = await freshRequest(Number(mcp.port), toolsList, BOUND);
        assert.match(answer, /^HTTP\/1\.1 200 /, `tools/list ${round}: ${answer.slice(0, 200)}`);
        assert.match(answer, /"tools":\[\{/, `tools/list ${round}`);
        times.tools.push(Date.now() - started);
      })(),
    ]);
    mostThreads = Math.max(mostThreads, count(`/proc/${pid}/task`));
    mostDescriptors = Math.max(mostDescriptors, count(`/proc/${pid}/fd`));
  }
  // The page's own connection was never ended to make room.
  assert.equal(await page.call("plugin:app|version"), "0.2.0");
  page.close();
  for (const flood of floods) await flood.stop();

  const summary = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    return `median ${sorted[Math.floor(sorted.length / 2)]} ms, slowest ${sorted.at(-1)} ms, ` +
      `${sorted.filter((ms) => ms <= 2000).length}/${sorted.length} within 2 s`;
  };
  console.log(`two floods of ${FLOOD} one-byte connections (dev bridge and desktop endpoint)`);
  console.log(`new dev-bridge connections: ${summary(times.bridge)}`);
  console.log(`tools/list on new connections: ${summary(times.tools)}`);
  console.log(`program during the floods: at most ${mostThreads} threads, ${mostDescriptors} descriptors`);
});

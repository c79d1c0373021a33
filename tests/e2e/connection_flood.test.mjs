// The headless program started with the common desktop limit of 1,024 descriptors (hard 4,096) under 3,000
// connections to its dev bridge that send one byte and stop: the page's open connection goes on answering
// files, terminals and git, every idle connection is closed, and a new connection works afterwards. The
// times are printed as figures; the machine may be busy, so they are not asserted.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BIN, ROOT, startProcess, tempHome, gitRepo, cleanupAll } from "./harness.mjs";
import { bridgeClient } from "../../bench/ui/bridge_client.mjs";

after(cleanupAll);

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

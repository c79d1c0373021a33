// bench_mcp_endpoint: our MCP endpoint (bench_mcp_host) and a stateless server of the MCP SDK itself
// (mcp_peer.mjs), each driven by the SDK's client: round-trip latency of tools/call status and of
// tools/list with 1 and 16 concurrent clients (p50/p99, median ratio of the per-round p50s), then the
// endpoint's thread count after 10000 requests against its baseline.
// Usage: node bench/desktop/mcp_endpoint.mjs <build dir>
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { alternate, median } from "../side_by_side.mjs";
import { Client, StreamableHTTPClientTransport } from "../../tests/e2e/mcp_sdk.mjs";

const build = resolve(process.argv[2] ?? "build");

function start(bin, args, pattern) {
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "inherit"] });
  const line = new Promise((ok, bad) => {
    createInterface({ input: child.stdout }).on("line", (l) => { if (pattern.test(l)) ok(l); });
    child.on("exit", (code) => bad(new Error(`${bin} ended (${code})`)));
  });
  return { child, line };
}

const host = start(join(build, "bench/desktop/bench_mcp_host"), [], /^mcp /);
const peer = start(process.execPath, [new URL("./mcp_peer.mjs", import.meta.url).pathname], /^peer /);
const [, oursPort, token] = (await host.line).split(" ");
const peerPort = (await peer.line).split(" ")[1];
const sides = {
  ours: { url: `http://127.0.0.1:${oursPort}/mcp/desktop`, headers: { Authorization: `Bearer ${token}` } },
  peer: { url: `http://127.0.0.1:${peerPort}/mcp`, headers: {} },
};

async function clients(side, count) {
  return Promise.all(Array.from({ length: count }, async () => {
    const client = new Client({ name: "bench", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(side.url), { requestInit: { headers: side.headers } }));
    return client;
  }));
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

// One round: every client makes `each` requests one after another; answers p50 (and keeps p99).
async function round(pool, operation, each, seen) {
  const times = [];
  await Promise.all(pool.map(async (client) => {
    for (let i = 0; i < each; i++) {
      const t0 = process.hrtime.bigint();
      const result = operation === "status" ? await client.callTool({ name: "status", arguments: {} }) : await client.listTools();
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
      if (operation === "status" && !result.content?.[0]?.text?.startsWith("Control del escritorio")) throw new Error("bad answer");
      if (operation === "list" && !(result.tools?.length > 0)) throw new Error("no tools");
    }
  }));
  seen.push(percentile(times, 99));
  return percentile(times, 50);
}

const threads = () => Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${host.child.pid}/status`, "utf8"))[1]);
// The count once no connection is open: idle keep-alive connections close within a few seconds.
async function settled(floor = 0) {
  let count = threads();
  for (let i = 0; i < 150 && count > floor; i++) {
    await new Promise((r) => setTimeout(r, 100));
    const next = threads();
    if (floor === 0 && next === count && i > 50) break;
    count = next;
  }
  return count;
}

for (const count of [1, 16]) {
  const pools = { ours: await clients(sides.ours, count), peer: await clients(sides.peer, count) };
  for (const operation of ["status", "list"]) {
    const p99 = { ours: [], peer: [] };
    const each = count === 1 ? 200 : 25;
    const result = await alternate("bench_mcp_endpoint",
      () => round(pools.ours, operation, each, p99.ours), () => round(pools.peer, operation, each, p99.peer));
    const name = operation === "status" ? "tools/call status" : "tools/list";
    console.log(`bench_mcp_endpoint: ${name}, ${count} client${count > 1 ? "s" : ""}: ours p50 ${result.oursMedian.toFixed(2)} ms ` +
      `p99 ${median(p99.ours).toFixed(2)} ms, peer p50 ${result.peerMedian.toFixed(2)} ms p99 ${median(p99.peer).toFixed(2)} ms, ` +
      result.ratioText);
  }
  for (const client of [...pools.ours, ...pools.peer]) await client.close();
}

// 10000 requests from 16 clients, then the thread count once their connections are gone, against the
// count before them (taken after the rounds above, so threads the process starts once, such as GDBus's
// worker, are in both).
const baseline = await settled();
const pool = await clients(sides.ours, 16);
await round(pool, "status", 625, []);
const during = threads();
for (const client of pool) await client.close();
const after = await settled(baseline);
console.log(`bench_mcp_endpoint: threads ${baseline} before, ${during} under 16 clients, ${after} after 10000 requests` +
  (after <= baseline ? " (back at baseline)" : " (NOT back at baseline)"));
host.child.kill();
peer.child.kill();
process.exit(after <= baseline ? 0 : 1);

// The peer of bench_browser_bridge: the same Playwright MCP driven directly by the MCP SDK's stdio client.
// Prints one JSON line {"start_ms", "call_ms": [...], "snapshot_ok"}; exits non-zero with the error text.
//
//   node browser_direct.mjs <tests/e2e folder> <url> <calls> <program> <args…>
import { createRequire } from "node:module";
import { join } from "node:path";

const [e2e, url, calls, command, ...args] = process.argv.slice(2);
// The SDK is pinned in tests/e2e, not beside this file.
const require = createRequire(join(e2e, "package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
try {
  const began = performance.now();
  const transport = new StdioClientTransport({ command, args, stderr: "ignore" });
  const client = new Client({ name: "bench", version: "0" });
  await client.connect(transport);
  await client.listTools();
  const startMs = performance.now() - began;
  await client.callTool({ name: "browser_navigate", arguments: { url } });
  const callMs = [];
  let snapshotOk = true;
  for (let i = 0; i < Number(calls); i++) {
    const t = performance.now();
    const result = await client.callTool({ name: "browser_snapshot", arguments: {} });
    callMs.push(performance.now() - t);
    snapshotOk &&= JSON.stringify(result).includes("Hola puente");
  }
  await client.close();
  console.log(JSON.stringify({ start_ms: startMs, call_ms: callMs, snapshot_ok: snapshotOk }));
} catch (error) {
  console.error(String(error?.stack ?? error));
  process.exit(1);
}

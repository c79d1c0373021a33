// The desktop MCP endpoint as opencode was given it, and the official SDK client connected to it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { join, resolve } from "node:path";
import { ROOT, waitFor } from "../e2e/harness.mjs";
import { Client, StreamableHTTPClientTransport } from "../e2e/mcp_sdk.mjs";

const BUILD_DIR = process.env.PELLMORANE_BUILD_DIR ? resolve(process.env.PELLMORANE_BUILD_DIR) : join(ROOT, "build");
export const ZOO_APP = join(BUILD_DIR, "tests/desktop/zoo_app");

// opencode echoes its configuration, the entries our core handed it included: the config and
// { url, authorization } of the desktop target.
export async function desktopEndpoint(app) {
  const config = await waitFor("opencode's configuration", async () => {
    try {
      const res = await app.request("GET", "/oc/config", { timeoutMs: 5000 });
      return res.status === 200 ? JSON.parse(res.text) : false;
    } catch { return false; }
  }, 120000, 500);
  const desktop = config.mcp?.desktop;
  assert.ok(desktop, JSON.stringify(config.mcp));
  return { config, endpoint: { url: desktop.url, authorization: desktop.headers.Authorization } };
}

export async function connect(endpoint) {
  const client = new Client({ name: "prueba", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(endpoint.url),
    { requestInit: { headers: { Authorization: endpoint.authorization } } });
  await client.connect(transport);
  return client;
}

export const text = (result) => result.content.map((c) => c.text).join("\n");

// The GTK test app: commands on its input, every JSON line it prints kept in `lines`.
export function startZoo() {
  const child = spawn(ZOO_APP, [], { stdio: ["pipe", "pipe", "inherit"] });
  const zoo = { child, lines: [] };
  createInterface({ input: child.stdout }).on("line", (line) => {
    try { zoo.lines.push(JSON.parse(line)); } catch { /* not a JSON line */ }
  });
  zoo.open = async (kind, title) => {
    child.stdin.write(`open ${kind} ${title}\n`);
    return waitFor(`the window ${title}`, async () => zoo.lines.find((l) => l.opened === title), 30000, 50);
  };
  return zoo;
}

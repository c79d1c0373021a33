// Speaks Playwright MCP's line protocol for what the real server can't be made to do on demand:
// ending early, error lines, odd answers, noise and stalls. Its tools are named by what they do.
//
//   node fake_playwright.mjs [--stderr LINE]... [--exit-after-first-line] [--initialize-delay MS]
//                            [--initialize-at MS] [--list-delay MS] [--no-initialize-answer]
// --initialize-at answers initialize MS after the process started, however long node itself took to start,
// so a test of the start's limits does not depend on the machine's load.
import { spawn } from "node:child_process";
import { closeSync } from "node:fs";
import { createInterface } from "node:readline";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at < 0 ? undefined : args[at + 1];
};
const flag = (name) => args.includes(name);
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--stderr") process.stderr.write(args[i + 1] + "\n");
}

const TOOLS = [
  { name: "browser_navigate", inputSchema: { type: "object" } },
  { name: "browser_snapshot", inputSchema: { type: "object" } },
  { name: "exact_tool", inputSchema: { type: "object" } },
  { name: "browser_", inputSchema: { type: "object" } },
  { name: 7, inputSchema: { type: "object" } },
];

const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const answer = (id, result) => send({ jsonrpc: "2.0", id, result });
const text = (value) => ({ content: [{ type: "text", text: typeof value === "string" ? value : JSON.stringify(value) }] });
const later = (ms, f) => setTimeout(f, Number(ms ?? 0));

function noise(bytes) {
  const line = "x".repeat(1000);
  let sent = 0;
  while (sent < bytes) {
    process.stdout.write(line + "\n");
    sent += line.length + 1;
  }
}

function call(id, name, params) {
  switch (name) {
    case "error_no_message": return send({ jsonrpc: "2.0", id, error: { code: -32000 } });
    case "error_empty": return send({ jsonrpc: "2.0", id, error: { code: -32000, message: "" } });
    case "error_not_object": return send({ jsonrpc: "2.0", id, error: "mal" });
    case "stall": return later(params.arguments?.answer_after ?? 1e9, () => answer(id, text("tarde")));
    case "exit": return process.exit(3);
    case "pid": return answer(id, text(String(process.pid)));
    case "env": return answer(id, text(process.env.PLAYWRIGHT_MCP_EXTENSION_TOKEN ?? "(sin token)"));
    case "close_stdin": closeSync(0); return answer(id, text("cerrado"));
    case "spawn_detached": {
      // A browser that leaves our process group, as Playwright starts Chromium.
      const child = spawn("sleep", ["600"], { detached: true, stdio: "ignore" });
      return answer(id, text(String(child.pid)));
    }
    case "noise": {
      process.stdout.write("no soy JSON\n");
      process.stdout.write("\n");
      send({ jsonrpc: "2.0", method: "notifications/message", params: {} });
      send({ jsonrpc: "2.0", id: -1, result: {} });
      send({ jsonrpc: "2.0", id: id + 0.5, result: {} });
      send({ jsonrpc: "2.0", id: String(id), result: {} });
      send({ jsonrpc: "2.0", id: 999999999, result: {} });
      send({ jsonrpc: "2.0", id });
      send([{ jsonrpc: "2.0", id, result: {} }]);
      if (params.arguments?.bytes) noise(params.arguments.bytes);
      return answer(id, text("después del ruido"));
    }
    default: return answer(id, text(params));
  }
}

const lines = createInterface({ input: process.stdin });
let first = true;
lines.on("line", (line) => {
  if (first && flag("--exit-after-first-line")) process.exit(1);
  first = false;
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (message.method === "initialize") {
    if (flag("--no-initialize-answer")) return;
    const at = option("--initialize-at");
    const wait = at === undefined ? option("--initialize-delay") : Math.max(0, Number(at) - performance.now());
    later(wait, () =>
      answer(message.id, { protocolVersion: message.params.protocolVersion, capabilities: { tools: {} },
                           serverInfo: { name: "fake", version: "0" }, echo: message.params }));
  } else if (message.method === "tools/list") {
    later(option("--list-delay"), () => answer(message.id, { tools: TOOLS }));
  } else if (message.method === "tools/call") {
    call(message.id, String(message.params.name).replace(/^browser_/, ""), message.params);
  }
});
lines.on("close", () => process.exit(0));

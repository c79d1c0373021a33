// Accounts and usage with the real program and the real opencode: the Zen switch through opencode's own
// credential API, the spend read from opencode's database after real prompts through the fake LLM
// (registered as "opencode-go"), and the phone's usage routes against the fake usage endpoints. The whole
// suite runs with XDG_DATA_HOME set but empty, so both the program and opencode use ~/.local/share.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { BIN, INVOKE, cleanupAll, tempHome, startProcess, run } from "./harness.mjs";
import { startFakeLlm, opencodeConfig, offlineEnv } from "../fixtures/fake_llm.mjs";
import { freePort, waitFor } from "../remote/phone_harness.mjs";
import { startUsageService } from "../usage/usage_service.mjs";

const TOKEN = "d".repeat(64);
const GO_KEY = "sk-go-prueba";
let fake;

after(async () => {
  await cleanupAll();
  await fake?.close();
});

async function startProgram() {
  fake = await startFakeLlm();
  const { home, env } = tempHome();
  const dataFolder = join(home, ".local/share");
  const appFolder = join(dataFolder, "com.pellmorane.desktop");
  mkdirSync(appFolder, { recursive: true, mode: 0o700 });
  const port = await freePort();
  writeFileSync(join(appFolder, "remote.json"), JSON.stringify({ enabled: true, port, token: TOKEN }));
  writeFileSync(join(appFolder, "remote_prefs.json"), JSON.stringify({ usageLimits: { fiveHours: 12, week: 30 } }));
  mkdirSync(join(env.XDG_CONFIG_HOME, "opencode"), { recursive: true });
  writeFileSync(join(env.XDG_CONFIG_HOME, "opencode/opencode.json"),
    JSON.stringify(opencodeConfig(fake.port, { providerId: "opencode-go", cost: { input: 1000, output: 2000 } })));
  const usage = await startUsageService(join(home, "usage-service"));
  const program = startProcess(BIN, ["--headless"], { env: {
    ...env, XDG_DATA_HOME: "", ...offlineEnv(fake.port), PELLMORANE_LOG: "warn",
    PELLMORANE_OPENCODE_GO_USAGE_URL: `${usage.origin}/zen/go/v1/usage`,
    PELLMORANE_CHATGPT_USAGE_URL: `${usage.origin}/backend-api/wham/usage` } });
  const bridge = (await program.waitForLine(/^dev-bridge /, 30000)).slice("dev-bridge ".length);
  const invoke = async (command, args = {}) => {
    const res = await run(INVOKE, [bridge, command, JSON.stringify(args)], { timeoutMs: 120000 });
    if (res.code !== 0) throw new Error(res.stderr.trim());
    return JSON.parse(res.stdout);
  };
  const server = await invoke("server_config");
  const opencode = async (method, path, body, timeoutMs = 60000) => {
    const response = await fetch(server.url + path, { method, signal: AbortSignal.timeout(timeoutMs), headers: {
      Authorization: "Basic " + Buffer.from(`${server.username}:${server.password}`).toString("base64"),
      "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  // A fresh opencode takes connections before it answers: short attempts, so one held call does not use up the wait.
  await waitFor("opencode to answer", async () => {
    try { await opencode("GET", "/path", undefined, 5000); return true; } catch { return false; }
  }, 150000, 300);
  const phone = async (path) => {
    const response = await fetch(`http://127.0.0.1:${port}${path}`, { headers: { Authorization: `Bearer ${TOKEN}` } });
    return { status: response.status, body: await response.json() };
  };
  const opencodeData = join(dataFolder, "opencode");
  return { home, invoke, opencode, phone, usage, opencodeData, readAuth: () => JSON.parse(readFileSync(join(opencodeData, "auth.json"), "utf8")) };
}

const app = await startProgram();

test("the Zen switch lends the stored Go key to opencode and takes it back", async () => {
  assert.deepEqual(await app.invoke("auth_entries"), [], "no auth.json yet");
  assert.equal(await app.opencode("PUT", "/auth/opencode-go", { type: "api", key: GO_KEY }), true);
  assert.ok(existsSync(join(app.opencodeData, "auth.json")), "auth.json is in ~/.local/share/opencode");
  assert.deepEqual(await app.invoke("auth_entries"), [{ id: "opencode-go", kind: "api" }]);

  assert.equal(await app.invoke("set_opencode_zen", { enabled: true }), null);
  assert.deepEqual(app.readAuth().opencode, { type: "api", key: GO_KEY });
  assert.deepEqual(await app.invoke("auth_entries"), [{ id: "opencode", kind: "api" }, { id: "opencode-go", kind: "api" }]);

  assert.equal(await app.invoke("set_opencode_zen", { enabled: false }), null);
  assert.equal(app.readAuth().opencode, undefined);
  assert.equal(await app.invoke("set_opencode_zen", { enabled: false }), null, "nothing left to remove");
  assert.equal(app.readAuth()["opencode-go"].key, GO_KEY);
});

test("the spend sums what opencode stored for two real prompts", async () => {
  const session = await app.opencode("POST", "/session", {});
  for (const text of ["hola", "otra vez"]) {
    await app.opencode("POST", `/session/${session.id}/message`,
      { parts: [{ type: "text", text }], model: { providerID: "opencode-go", modelID: "fake-model" } });
  }
  const spend = await app.invoke("provider_usage", { provider: "opencode-go" });
  const first = Number(execFileSync("sqlite3", ["-readonly", join(app.opencodeData, "opencode.db"),
    "SELECT MIN(time_created) FROM message WHERE json_extract(data, '$.role') = 'assistant'"], { encoding: "utf8" }).trim());
  assert.deepEqual(Object.keys(spend), ["fiveHours", "week", "month", "oldestFiveHours", "messages", "measuredAt"]);
  assert.equal(spend.fiveHours, 0.06);
  assert.equal(spend.month, 0.06);
  assert.equal(spend.messages, 2);
  assert.equal(spend.oldestFiveHours, first);
  assert.deepEqual((await app.invoke("provider_usage", { provider: "opencode-go' OR '1'='1" })).messages, 0);
});

test("the phone's usage routes carry the same window as go_usage and the prefs' limits", async () => {
  app.usage.answer("/zen/go/v1/usage", 200,
    JSON.stringify({ usage: { rolling: { percent: 12.5, resetsAt: "2026-01-01T10:00:00.123456Z" } } }));
  const usage = await app.invoke("go_usage");
  assert.deepEqual(usage.windows, [{ usedPercent: 12.5, windowSeconds: 18000, resetsAt: 1767261600123 }]);
  const hub = await app.phone("/hub/usage");
  assert.equal(hub.status, 200);
  assert.deepEqual(Object.keys(hub.body), ["go", "limits", "provider"]);
  assert.deepEqual(hub.body.go.windows, usage.windows);
  assert.deepEqual(Object.keys(hub.body.go.windows[0]), ["resetsAt", "usedPercent", "windowSeconds"]);
  assert.deepEqual(hub.body.limits, { fiveHours: 12, week: 30 });
  assert.equal(hub.body.provider, "opencode-go");

  app.usage.answer("/zen/go/v1/usage", 401, "");
  const refused = await app.phone("/hub/usage");
  assert.deepEqual(refused.body, { error: "OpenCode Go rechazó la clave: volvé a conectarla desde Cuentas de IA", go: null,
    limits: { fiveHours: 12, week: 30 }, provider: "opencode-go" });

  assert.equal(await app.opencode("PUT", "/auth/openai", { type: "oauth", access: "tok", refresh: "r", expires: 1000 }), true);
  const chatgpt = await app.phone("/hub/usage/chatgpt");
  assert.deepEqual(chatgpt.body, { error: "la sesión de ChatGPT venció: se renueva sola con el próximo mensaje que mandes con un modelo de ChatGPT", usage: null });
});

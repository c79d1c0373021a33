// Routine runs in the whole program (headless) against the real opencode and the fake LLM, with libnotify
// talking to python3-dbusmock's notification daemon on the suite's own session bus: a run started right
// after launch, while opencode still boots, and a run that stops for a bash permission.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { BIN, INVOKE, SESSION_BUS_ARGS, cleanupAll, run, startProcess, tempHome, waitFor } from "./harness.mjs";
import { opencodeConfig, offlineEnv, startFakeLlm } from "../fixtures/fake_llm.mjs";

const READER = fileURLToPath(new URL("../fixtures/notifications.py", import.meta.url));
let fake;
let app;

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const routine = (id, name, prompt, project) => ({
  id, name, project, prompt, schedule: { kind: "interval", hours: 24 }, agent: null,
  model: { providerID: "opencode-go", modelID: "fake-model" }, variant: null, enabled: true,
  createdAt: Date.now(), runs: [],
});

async function startBus() {
  const daemon = startProcess("dbus-daemon", SESSION_BUS_ARGS);
  const address = await daemon.waitForLine(/^unix:/);
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  startProcess("/usr/bin/python3", ["-m", "dbusmock", "--session", "-t", "notification_daemon"], { env });
  const notifications = () => JSON.parse(execFileSync("/usr/bin/python3", [READER], { env: { ...process.env, ...env }, encoding: "utf8" }));
  await waitFor("dbusmock", () => { try { notifications(); return true; } catch { return false; } }, 30000, 200);
  return { env, notifications };
}

before(async () => {
  fake = await startFakeLlm();
  const { home, env } = tempHome();
  const appFolder = join(env.XDG_DATA_HOME, "com.pellmorane.desktop");
  mkdirSync(appFolder, { recursive: true, mode: 0o700 });
  const project = join(home, "proyecto");
  mkdirSync(project);
  const routinesFile = join(appFolder, "routines.json");
  writeFileSync(routinesFile, JSON.stringify([
    routine("a".repeat(32), "Saludo", "hola", project),
    routine("b".repeat(32), "Permiso", "bash echo hola", project),
  ]));
  mkdirSync(join(env.XDG_CONFIG_HOME, "opencode"), { recursive: true });
  writeFileSync(join(env.XDG_CONFIG_HOME, "opencode/opencode.json"),
    JSON.stringify(opencodeConfig(fake.port, { providerId: "opencode-go", cost: { input: 1000, output: 2000 } })));
  const bus = await startBus();
  const program = startProcess(BIN, ["--headless"], { env: {
    ...env, ...offlineEnv(fake.port), ...bus.env, TZ: "Europe/Madrid", PELLMORANE_LOG: "warn" } });
  const bridge = (await program.waitForLine(/^dev-bridge /, 30000)).slice("dev-bridge ".length);
  const invoke = async (command, args = {}) => {
    const res = await run(INVOKE, [bridge, command, JSON.stringify(args)], { timeoutMs: 120000 });
    if (res.code !== 0) throw new Error(res.stderr.trim());
    return JSON.parse(res.stdout);
  };
  const newestRun = (id) => JSON.parse(readFileSync(routinesFile, "utf8")).find((r) => r.id === id).runs[0];
  const finished = (id) => waitFor(`the run of ${id} to end`, () => newestRun(id)?.finishedAt != null, 240000, 250);
  app = { invoke, newestRun, finished, notifications: bus.notifications, program, project };
});

test("a run started while opencode still boots ends ok with the answer and one notification", async () => {
  const id = "a".repeat(32);
  // The program has only just printed its bridge: opencode is not started yet.
  assert.equal(await app.invoke("routines_run_now", { id }), null);
  await app.finished(id);
  const run = app.newestRun(id);
  assert.equal(run.status, "ok", run.error);
  assert.equal(run.error, null);
  assert.equal(run.manual, true);
  assert.match(run.sessionId, /^ses_/);
  assert.equal(run.summary, "hola, soy el modelo de prueba");
  await waitFor("the notification", () => app.notifications().length >= 1, 30000, 200);
  assert.deepEqual(app.notifications(), [{ title: "Rutina lista: Saludo", body: "hola, soy el modelo de prueba" }]);
});

test("a run stopped by a bash permission shows waiting once and ends ok after the reply", async () => {
  const id = "b".repeat(32);
  const before = app.notifications().length;
  assert.equal(await app.invoke("routines_run_now", { id }), null);
  await waitFor("the run to wait", () => app.newestRun(id).status === "esperando", 120000, 250);
  const server = await app.invoke("server_config");
  // opencode keeps one instance per folder: ask the run's.
  const opencode = async (method, path, body) => {
    const response = await fetch(`${server.url}${path}?directory=${encodeURIComponent(app.project)}`, { method, signal: AbortSignal.timeout(60000), headers: {
      Authorization: "Basic " + Buffer.from(`${server.username}:${server.password}`).toString("base64"),
      "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  const session = app.newestRun(id).sessionId;
  const pending = (await opencode("GET", "/permission")).filter((p) => p.sessionID === session);
  assert.equal(pending.length, 1);
  // Two more polls while it waits: still one waiting notice.
  await new Promise((r) => setTimeout(r, 11000));
  assert.deepEqual(app.notifications().slice(before), [{ title: "La rutina «Permiso» espera tu respuesta",
    body: "Pide un permiso o te hace una pregunta. Abrí PellMorane o el celular para contestar." }]);
  await opencode("POST", `/permission/${pending[0].id}/reply`, { reply: "once" });
  await app.finished(id);
  const run = app.newestRun(id);
  assert.equal(run.status, "ok", run.error);
  assert.equal(run.summary, "listo");
  await waitFor("the final notification", () => app.notifications().length >= before + 2, 30000, 200);
  assert.deepEqual(app.notifications().slice(before + 1), [{ title: "Rutina lista: Permiso", body: "listo" }]);
});

// The routines commands through the page (real Chromium on the headless program's dev bridge), the shell
// (scripts/invoke) and the phone server (bearer token), on one home started three times: a broken routines.json
// kept aside, a saved routine's exact file, a phone run, the run left going repaired at the next start,
// and changes that could not be written.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BIN, INVOKE, cleanupAll, launchChromium, run, startProcess, tempHome } from "./harness.mjs";
import { freePort } from "../remote/phone_harness.mjs";
import { offlineEnv, opencodeConfig, startFakeLlm } from "../fixtures/fake_llm.mjs";

let fake;
after(async () => {
  await cleanupAll();
  await fake?.close();
});

const TOKEN = "d".repeat(64);

async function startProgram(home, extraEnv) {
  const program = startProcess(BIN, ["--headless"], { env: { ...home.env, ...extraEnv } });
  const line = await program.waitForLine(/^dev-bridge /, 30000);
  return { program, bridge: line.slice("dev-bridge ".length) };
}

async function openPage(bridge) {
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(bridge);
  await page.waitForFunction(() => typeof window.__PELLMORANE__?.invoke === "function", null, { timeout: 20000 });
  await page.evaluate(async () => {
    window.__changes = [];
    await window.__PELLMORANE__.listen("routines://changed", (event) => window.__changes.push(event.payload));
  });
  return page;
}

const call = (page, cmd, args) => page.evaluate(([cmd, args]) => window.__PELLMORANE__.invoke(cmd, args)
  .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })), [cmd, args]);

// What routines.json holds after saving the page's routine, with the answered id and creation time.
const savedFile = (id, createdAt, project) => `[
  {
    "id": "${id}",
    "name": "Informe «diario»",
    "project": "${project}",
    "prompt": "Resumí los cambios\\ny avisame",
    "schedule": {
      "kind": "weekly",
      "days": [
        0,
        4
      ],
      "time": "09:30"
    },
    "agent": null,
    "model": {
      "providerID": "opencode-go",
      "modelID": "fake-model"
    },
    "variant": null,
    "enabled": true,
    "createdAt": ${createdAt},
    "runs": []
  }
]`;

test("routines are kept, served to the page, the shell and the phone, and repaired at the next start", async () => {
  const home = tempHome();
  const appFolder = join(home.env.XDG_DATA_HOME, "com.pellmorane.desktop");
  mkdirSync(appFolder, { recursive: true, mode: 0o700 });
  const project = join(home.home, "project");
  mkdirSync(project);
  const phonePort = await freePort();
  writeFileSync(join(appFolder, "remote.json"), JSON.stringify({ enabled: true, port: phonePort, token: TOKEN }));
  const broken = '[{"id":"a","name":"n","name":"m"}]';
  writeFileSync(join(appFolder, "routines.json"), broken);
  // opencode starts beside the program; keep it off the network. The phone's run really runs: with the
  // routine's model offered by the fake LLM it goes on for at least one 5 s status poll.
  fake = await startFakeLlm();
  mkdirSync(join(home.env.XDG_CONFIG_HOME, "opencode"), { recursive: true });
  writeFileSync(join(home.env.XDG_CONFIG_HOME, "opencode/opencode.json"),
    JSON.stringify(opencodeConfig(fake.port, { providerId: "opencode-go" })));
  const env = { ...offlineEnv(fake.port), TZ: "Europe/Madrid" };

  let { program, bridge } = await startProgram(home, env);
  let page = await openPage(bridge);
  assert.deepEqual(await call(page, "routines_list", {}), { ok: true, value: [] });

  const routine = { id: "", name: "Informe «diario»", project, prompt: "Resumí los cambios\ny avisame",
    schedule: { kind: "weekly", days: [0, 4], time: "09:30" }, agent: null,
    model: { providerID: "opencode-go", modelID: "fake-model" }, variant: null, enabled: true };
  for (const [args, error] of [
    [{ routine: { ...routine, name: " \t\n" } }, "la rutina necesita nombre e instrucciones"],
    [{ routine: { ...routine, project: join(project, "nada") } }, `la carpeta del proyecto no existe: ${join(project, "nada")}`],
    [{ routine: "x" }, 'invalid args `routine` for command `routines_save`: invalid type: string "x", expected struct Routine'],
    [{ routine: { ...routine, schedule: { kind: "Daily", time: "9" } } },
      "invalid args `routine` for command `routines_save`: unknown variant `Daily`, expected one of `interval`, `daily`, `weekly`"],
    [{}, "command routines_save missing required key routine"],
  ]) assert.deepEqual(await call(page, "routines_save", args), { ok: false, error });

  const before = Date.now();
  const saved = await call(page, "routines_save", { routine });
  assert.equal(saved.ok, true, saved.error);
  assert.match(saved.value.id, /^[0-9a-f]{32}$/);
  assert.ok(saved.value.createdAt >= before - 1000 && saved.value.createdAt <= Date.now());
  assert.equal(typeof saved.value.nextRun, "number");
  assert.deepEqual(Object.keys(saved.value), ["id", "name", "project", "prompt", "schedule", "agent", "model", "variant",
    "enabled", "createdAt", "runs", "nextRun"]);
  await page.waitForFunction(() => window.__changes.length === 1, null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => window.__changes), [null]);

  const file = join(appFolder, "routines.json");
  assert.equal(readFileSync(file, "utf8"), savedFile(saved.value.id, saved.value.createdAt, project));
  assert.equal(statSync(file).mode & 0o777, 0o600);
  const jq = await run("jq", [".", file]);
  assert.equal(jq.code, 0, jq.stderr);
  const kept = readdirSync(appFolder).filter((name) => /^routines\.json\.broken-\d+$/.test(name));
  assert.equal(kept.length, 1);
  assert.equal(readFileSync(join(appFolder, kept[0]), "utf8"), broken);

  // The shell sees the same list.
  const listed = await run(INVOKE, [bridge, "routines_list", "{}"]);
  assert.equal(listed.code, 0, listed.stderr);
  assert.deepEqual(JSON.parse(listed.stdout), [saved.value]);

  // The phone: the list with sorted keys, then a run and a second one while it goes on.
  const phone = (method, path) => fetch(`http://127.0.0.1:${phonePort}${path}`, { method,
    headers: { Authorization: `Bearer ${TOKEN}` }, signal: AbortSignal.timeout(30000) })
    .then(async (response) => ({ status: response.status, text: await response.text() }));
  const info = await phone("GET", "/hub/info");
  assert.equal(info.status, 200, info.text);
  const infoRoutines = JSON.parse(info.text).routines;
  assert.equal(infoRoutines.length, 1);
  assert.deepEqual(Object.keys(infoRoutines[0]), ["agent", "createdAt", "enabled", "id", "model", "name", "nextRun",
    "project", "prompt", "runs", "schedule", "variant"]);
  assert.deepEqual(Object.keys(infoRoutines[0].schedule), ["days", "kind", "time"]);
  assert.deepEqual(await phone("POST", "/hub/routines/nada/run"), { status: 409, text: '{"error":"no existe esa rutina"}' });
  assert.deepEqual(await phone("POST", `/hub/routines/${saved.value.id}/run`), { status: 200, text: '{"ok":true}' });
  assert.deepEqual(await phone("POST", `/hub/routines/${saved.value.id}/run`),
    { status: 409, text: '{"error":"la rutina ya está corriendo"}' });
  assert.deepEqual(await phone("GET", `/hub/routines/${saved.value.id}/run`), { status: 404, text: '{"error":"no existe"}' });
  const running = JSON.parse(readFileSync(file, "utf8"))[0].runs;
  assert.equal(running.length, 1);
  assert.equal(running[0].manual, true);
  assert.equal(running[0].status, "corriendo");
  assert.equal(running[0].finishedAt, null);

  // The program ends while the run goes on: the next start shows it interrupted, the file keeps it.
  await program.stop();
  const onDisk = readFileSync(file, "utf8");
  const restarted = Date.now();
  ({ program, bridge } = await startProgram(home, env));
  page = await openPage(bridge);
  const after = await call(page, "routines_list", {});
  assert.equal(after.ok, true, after.error);
  const repaired = after.value[0].runs[0];
  assert.equal(repaired.status, "interrumpida");
  assert.equal(repaired.error, "PellMorane se cerró mientras corría");
  assert.ok(repaired.finishedAt >= restarted - 1000 && repaired.finishedAt <= Date.now(), String(repaired.finishedAt));
  assert.equal(readFileSync(file, "utf8"), onDisk);

  // Switching off and deleting: null answers, one event each, an unknown id included.
  await page.evaluate(() => { window.__changes = []; });
  assert.deepEqual(await call(page, "routines_set_enabled", { id: saved.value.id, enabled: false }), { ok: true, value: null });
  assert.deepEqual(await call(page, "routines_delete", { id: "nada" }), { ok: true, value: null });
  assert.equal(JSON.parse(readFileSync(file, "utf8"))[0].runs[0].status, "interrumpida");
  assert.deepEqual(await call(page, "routines_delete", { id: saved.value.id }), { ok: true, value: null });
  await page.waitForFunction(() => window.__changes.length === 3, null, { timeout: 10000 });
  assert.equal(readFileSync(file, "utf8"), "[]");
  assert.deepEqual(await call(page, "routines_list", {}), { ok: true, value: [] });

  // A folder where the file goes: a change answers the write's error, and the next start holds nothing of it.
  rmSync(file);
  mkdirSync(join(file, "inside"), { recursive: true });
  const refused = { ok: false, error: `no se pudo escribir ${file}: Is a directory` };
  assert.deepEqual(await call(page, "routines_save", { routine }), refused);
  assert.deepEqual(await call(page, "routines_set_enabled", { id: "nada", enabled: true }), refused);
  assert.deepEqual(await call(page, "routines_delete", { id: "nada" }), refused);
  await program.stop();
  ({ program, bridge } = await startProgram(home, env));
  page = await openPage(bridge);
  assert.deepEqual(await call(page, "routines_list", {}), { ok: true, value: [] });
  assert.ok(statSync(join(file, "inside")).isDirectory());
});

// The whole program headless with phone access: its commands through the dev bridge, the hub's routes,
// and opencode's live events relayed to raw phones while the fake LLM answers real prompts, across a
// kill -9 of opencode and a new token.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { cleanupAll } from "../e2e/harness.mjs";
import { EVENT_HEAD, PhoneStream, ProxiedStream, eventSession, newSession, opencodePid, prompt, startPhoneProgram, untilRelayFollows, waitFor }
  from "./phone_harness.mjs";

let app;
let session;

before(async () => { app = await startPhoneProgram({ enabled: false }); });
after(async () => {
  // The program's warnings (PELLMORANE_LOG=warn) tell why a wait ran out.
  if (app) console.error(app.program.stderr.join("\n"));
  await cleanupAll();
  await app?.fake.close();
});

const isMessage = (event) => event.type.startsWith("message.");
const statusOf = (event, s) => event.type === "session.status" && eventSession(event) === s ? event.properties.status?.type : undefined;

test("switching phone access on and off, on a taken port too", async () => {
  const squatter = createServer();
  await new Promise((resolve) => squatter.listen(app.port, "0.0.0.0", resolve));
  // A squatter left listening would hold every later request to the phone port.
  const refused = await app.invoke("remote_set_enabled", { enabled: true }).finally(() => squatter.close());
  assert.equal(refused.enabled, true);
  assert.equal(refused.running, false);
  assert.ok(refused.error.startsWith(`no se pudo abrir el puerto ${app.port}: `), refused.error);
  assert.equal(JSON.parse(app.readFile("remote.json")).enabled, true);

  const off = await app.invoke("remote_set_enabled", { enabled: false });
  assert.deepEqual([off.enabled, off.running, off.error], [false, false, null]);
  assert.equal(JSON.parse(app.readFile("remote.json")).enabled, false);

  const on = await app.invoke("remote_set_enabled", { enabled: true });
  assert.deepEqual([on.enabled, on.running, on.error], [true, true, null]);
  assert.match(app.readFile("remote.json"), /"enabled": true/);

  const status = await app.invoke("remote_status");
  assert.deepEqual(Object.keys(status),
    ["enabled", "running", "port", "token", "tailscaleIp", "tailscaleName", "urls", "pwaReady", "pushDevices", "error", "settingsFile"]);
  assert.equal(status.token, app.token);
  assert.equal(status.tailscaleIp, "100.64.0.9");
  assert.equal(status.tailscaleName, "pc.tail.ts.net");
  const t = `?t=${app.token}`;
  assert.deepEqual(status.urls, [`https://pc.tail.ts.net/${t}`, `http://100.64.0.9:${app.port}/${t}`,
    `http://localhost:${app.port}/${t}`]);
  for (const url of status.urls) assert.ok(url.endsWith(t), url);

  const missing = await app.invoke("remote_set_enabled", {}).catch((error) => error.message);
  assert.equal(missing, "remote_set_enabled: invalid args `enabled` for command `remote_set_enabled`: " +
    "command remote_set_enabled missing required key enabled");
});

test("phone preferences: objects merge shallowly, anything else replaces", async () => {
  const steps = [
    { name: "object", prefs: { done: true, usageLimits: { go: 5 } }, stored: { done: true, usageLimits: { go: 5 } } },
    { name: "null", prefs: null, stored: null },
    { name: "array", prefs: [1, "dos"], stored: [1, "dos"] },
    { name: "number", prefs: 7, stored: 7 },
    { name: "object over number", prefs: { b: { x: 1 }, a: 1 }, stored: { a: 1, b: { x: 1 } } },
    { name: "object over object", prefs: { b: { y: 2 }, c: "é" }, stored: { a: 1, b: { y: 2 }, c: "é" } },
  ];
  for (const step of steps) {
    assert.equal(await app.invoke("remote_set_prefs", { prefs: step.prefs }), null, step.name);
    const file = app.readFile("remote_prefs.json");
    assert.equal(file, JSON.stringify(step.stored, null, 2), step.name);
  }
  const info = JSON.parse((await app.request("GET", "/hub/info")).text);
  assert.deepEqual(info.prefs, { a: 1, b: { y: 2 }, c: "é" });
});

test("hub overview and the routes that don't exist", async () => {
  session = await newSession(app);
  const info = await app.request("GET", "/hub/info");
  assert.equal(info.status, 200);
  const body = JSON.parse(info.text);
  assert.deepEqual(Object.keys(body), ["current", "desktop", "errors", "prefs", "projects", "routines", "voice"]);
  assert.equal(body.voice, false);
  assert.equal(body.desktop.enabled, false);
  assert.equal(body.desktop.available, true);
  assert.equal(body.current, app.project);
  assert.deepEqual(body.projects, [app.project]);
  assert.deepEqual(body.errors, {});
  assert.deepEqual(body.routines, []);

  const cases = [
    ["GET", "/hub/info/"], ["GET", "/hub/Info"], ["HEAD", "/hub/info"], ["POST", "/hub/events"],
    ["GET", "/hub/"], ["PUT", "/hub/info"], ["GET", "/hub/desktop/stop"],
  ];
  for (const [method, path] of cases) {
    const res = await app.request(method, path);
    assert.equal(res.status, 404, `${method} ${path}`);
    if (method !== "HEAD") assert.equal(res.text, '{"error":"no existe"}', `${method} ${path}`);
  }
  const noToken = await app.request("GET", "/hub/info", { auth: "" });
  assert.equal(noToken.status, 401);
});

test("a prompt's events reach both phones, its message events only the filtered one", async () => {
  const filtered = new PhoneStream(app.port, `/hub/events?session=${session}`, app.token);
  const everyone = new PhoneStream(app.port, "/hub/events", app.token);
  for (const phone of [filtered, everyone]) await phone.until("the head", (p) => p.raw.length >= EVENT_HEAD.length);
  assert.ok(filtered.raw.startsWith(EVENT_HEAD), filtered.raw);
  assert.ok(everyone.raw.startsWith(EVENT_HEAD), everyone.raw);

  await untilRelayFollows(app, everyone);
  await prompt(app, session, "slow 12 150");
  for (const phone of [filtered, everyone])
    await phone.until("busy", (p) => p.events().some((e) => statusOf(e, session) === "busy"));
  await waitFor("live_busy_sessions [S]", async () => {
    const busy = await app.invoke("live_busy_sessions");
    return busy.length === 1 && busy[0] === session;
  });
  const idle = (p) => p.events().some((e) => e.type === "session.idle" && eventSession(e) === session);
  for (const phone of [filtered, everyone]) await phone.until("idle", idle);
  await waitFor("live_busy_sessions []", async () => (await app.invoke("live_busy_sessions")).length === 0);

  const events = filtered.events();
  const busyAt = events.findIndex((e) => statusOf(e, session) === "busy");
  const idleAt = events.findIndex((e) => e.type === "session.idle");
  assert.ok(busyAt < idleAt);
  const messages = events.filter(isMessage);
  assert.ok(messages.length > 0);
  for (const event of messages) assert.equal(eventSession(event), session, event.type);
  assert.ok(messages.some((e) => JSON.stringify(e.properties).includes("s11")), "the last slow token");
  // The relay's own resync signals carry only their type.
  for (const event of events.filter((e) => e.type !== "resync"))
    assert.deepEqual(Object.keys(event), ["directory", "properties", "type"]);
  assert.equal(everyone.count(isMessage), 0);

  // opencode killed: both phones get a resync when the stream breaks and another when the relay is back.
  const resyncs = (p) => p.count((e) => e.type === "resync");
  const warnings = () => app.program.stderr.filter((line) => line.includes("se cortó el stream de opencode")).length;
  const before = [filtered, everyone].map(resyncs);
  const warnedBefore = warnings();
  const pid = opencodePid(app.program.child.pid);
  assert.ok(pid, "opencode runs as the program's child");
  process.kill(pid, "SIGKILL");
  for (const [i, phone] of [filtered, everyone].entries())
    await phone.until("the resync of the broken stream", (p) => resyncs(p) >= before[i] + 1, 60000);
  await waitFor("a new opencode", () => { const next = opencodePid(app.program.child.pid); return next && next !== pid; });

  const marks = [filtered.frames.length, everyone.frames.length];
  await prompt(app, session, "tokens 30");
  const since = (p, i) => p.frames.slice(marks[i]).filter((f) => f.event).map((f) => f.event);
  for (const [i, phone] of [filtered, everyone].entries())
    await phone.until("busy after the restart", (p) => since(p, i).some((e) => statusOf(e, session) === "busy"), 120000);
  await filtered.until("messages after the restart", (p) => since(p, 0).some((e) => e.type === "session.idle"), 120000);
  await everyone.until("idle after the restart", (p) => since(p, 1).some((e) => e.type === "session.idle"), 120000);
  assert.ok(since(filtered, 0).some(isMessage));
  assert.equal(since(everyone, 1).filter(isMessage).length, 0);
  // Each failed try to reconnect ended in a warning and a resync; the one more is the new opencode's.
  const tries = warnings() - warnedBefore;
  assert.ok(tries >= 1);
  for (const [i, phone] of [filtered, everyone].entries()) assert.equal(resyncs(phone) - before[i], tries + 1);

  // opencode's own event streams through the proxy, opened with the token about to be replaced.
  const proxied = ["/oc/event", "/oc/global/event"].map((target) => new ProxiedStream(app.port, target, app.token));
  for (const stream of proxied) await stream.until("opencode's first event", (s) => /\r\n\r\n[^]*data: /.test(s.raw));

  // A new token ends every stream; the old token is refused, the new one streams.
  const renewing = performance.now();
  const renewed = await app.invoke("remote_regenerate_token");
  const answered = performance.now() - renewing;
  assert.notEqual(renewed.token, app.token);
  for (const url of renewed.urls) assert.ok(url.endsWith(`?t=${renewed.token}`), url);
  for (const phone of [filtered, everyone]) await phone.until("the end of the stream", (p) => p.ended, 30000);
  for (const stream of proxied) await stream.until("the end of the proxied stream", (s) => s.endedAt !== undefined, 30000);
  console.log(`a new token: the command answered in ${answered.toFixed(0)} ms; proxied streams ended ` +
    proxied.map((s) => `${s.target} at ${(s.endedAt - renewing).toFixed(0)} ms`).join(", "));
  assert.equal((await app.request("GET", "/hub/info")).status, 401);
  const fresh = new PhoneStream(app.port, "/hub/events", renewed.token);
  await fresh.until("the head with the new token", (p) => p.raw.length >= EVENT_HEAD.length);
  assert.ok(fresh.raw.startsWith(EVENT_HEAD));
  fresh.close();
  app.token = renewed.token;
});

test("a permission, a refused request and the error list", async () => {
  const phone = new PhoneStream(app.port, "/hub/events", app.token);
  await phone.until("the head", (p) => p.raw.length >= EVENT_HEAD.length);
  await prompt(app, session, `bash echo hola > ${join(app.project, "out.txt")}`);
  await phone.until("permission.asked", (p) => p.events().some((e) => e.type === "permission.asked" &&
    eventSession(e) === session && e.properties.permission === "bash"));
  assert.equal(existsSync(join(app.project, "out.txt")), false, "nothing runs before the answer");
  const asked = phone.events().find((e) => e.type === "permission.asked");
  const replied = await app.request("POST", `/oc/session/${session}/permissions/${asked.properties.id}`,
    { body: { response: "once" } });
  assert.equal(replied.status, 200, replied.text);
  await waitFor("the command's file", () => existsSync(join(app.project, "out.txt")));
  await phone.until("idle", (p) => p.events().some((e) => e.type === "session.idle"));

  const other = await newSession(app);
  await prompt(app, other, "fail 400");
  await phone.until("session.error", (p) => p.events().some((e) => e.type === "session.error" && eventSession(e) === other));
  const errors = await waitFor("the error in /hub/info", async () => {
    const info = JSON.parse((await app.request("GET", "/hub/info")).text);
    return info.errors[other] ? info.errors : undefined;
  });
  assert.match(errors[other], /pedido inválido de prueba/);
  phone.close();
});

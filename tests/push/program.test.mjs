// Web Push through the whole program, headless: phones subscribe through the real phone server, the
// program signs and encrypts for the fake push service (which checks and decrypts like a phone would),
// and opencode, answering through the fake LLM, makes the relay raise its notices.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { cleanupAll, fullDisk, run } from "../e2e/harness.mjs";
import { PHONE, newSession, noticeUrl, phoneStream, prompt, startPushProgram, waitFor } from "./push_harness.mjs";

const DESKTOP_TEST = { body: "Prueba desde la PC: así te llega el aviso cuando el agente termina o te necesita.",
  kind: "test", tag: "test", title: "PellMorane", url: "/" };
const PHONE_TEST = { body: "Así te va a llegar el aviso cuando el agente termine o te necesite.",
  kind: "test", tag: "test", title: "PellMorane", url: "/" };
const NO_HTTPS = "la suscripción no tiene un endpoint https";
const NOT_SUBSCRIBED = "este celular no está suscripto: volvé a activar las notificaciones";

// One program per test, stopped at its end; its log tells why a wait ran out.
async function start(t, options) {
  const app = await startPushProgram(options);
  t.after(async () => {
    if (!t.passed) console.error(app.program.stderr.slice(-80).join("\n"));
    await app.stop();
  });
  return app;
}

after(cleanupAll);

const endpoints = (app) => JSON.parse(app.readPush()).subscriptions.map((s) => s.endpoint);
const mode = (path) => (statSync(path).mode & 0o777).toString(8);

// The program's own VAPID scalar from push.json, turned into its public key by node.
function publicKeyOf(app) {
  const privateKey = JSON.parse(app.readPush()).vapid;
  const res = spawnSync(process.execPath, [PHONE, "public"], { input: JSON.stringify({ privateKey }), encoding: "utf8",
    timeout: 30000 });
  assert.equal(res.status, 0, res.stdout + res.stderr);
  return JSON.parse(res.stdout).publicKey;
}

test("remote_push_test reaches the one subscribed phone, signed with the key the hub hands out", async (t) => {
  const app = await start(t);
  assert.equal(app.key.length, 87);
  assert.ok(app.key.startsWith("B"), app.key);
  assert.equal(publicKeyOf(app), app.key, "push.json's private key belongs to the published key");
  assert.equal((await app.invoke("remote_status")).pushDevices, 0);

  const sent = app.service.subscription("/ok");
  assert.deepEqual(Object.keys(sent), ["endpoint", "expirationTime", "keys"]);
  assert.deepEqual(await app.subscribe("/ok"), { prefs: { attention: true, done: true, error: true } });
  const stored = JSON.parse(app.readPush()).subscriptions;
  assert.equal(stored.length, 1);
  assert.deepEqual([stored[0].endpoint, stored[0].p256dh, stored[0].auth],
    [sent.endpoint, sent.keys.p256dh, sent.keys.auth]);
  assert.equal((await app.invoke("remote_status")).pushDevices, 1);

  assert.equal(await app.invoke("remote_push_test"), 1);
  // The service checked the headers, the token's signature against this key (--vapid-key), its audience,
  // expiry and subject, and decrypted the body with the phone's own keys.
  assert.deepEqual(app.service.lines(), ["POST /ok 201 vapid ok",
    'payload /ok {"body":"Prueba desde la PC: así te llega el aviso cuando el agente termina o te necesita.",' +
    '"kind":"test","tag":"test","title":"PellMorane","url":"/"}']);
});

test("the hub refuses bad subscriptions without touching push.json and tests only subscribed phones", async (t) => {
  const app = await start(t, { script: { "/ok": { status: 201 }, "/compressed": { status: 201 } } });
  const good = app.service.subscription("/ok");
  await app.subscribe("/ok");
  const offCurve = Buffer.from(good.keys.p256dh, "base64url");
  offCurve[64] ^= 1;
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const last = alphabet.indexOf(good.keys.p256dh.at(-1));
  const strayBits = good.keys.p256dh.slice(0, -1) + alphabet[(last & 0x30) | 1];
  const withKeys = (keys) => ({ ...good, endpoint: app.service.endpoint("/other"), keys: { ...good.keys, ...keys } });
  const refusals = [
    { name: "http endpoint", body: { ...good, endpoint: good.endpoint.replace("https://", "http://") }, error: NO_HTTPS },
    { name: "upper-case scheme", body: { ...good, endpoint: good.endpoint.replace("https://", "HTTPS://") }, error: NO_HTTPS },
    { name: "no endpoint", body: { expirationTime: null, keys: good.keys }, error: NO_HTTPS },
    { name: "p256dh not base64url", body: withKeys({ p256dh: `${good.keys.p256dh.slice(0, 40)}$${good.keys.p256dh.slice(41)}` }),
      error: "clave p256dh inválida" },
    { name: "p256dh with stray bits", body: withKeys({ p256dh: strayBits }), error: "clave p256dh inválida" },
    { name: "p256dh off the curve", body: withKeys({ p256dh: offCurve.toString("base64url") }), error: "clave p256dh inválida" },
    { name: "auth of 12 bytes", body: withKeys({ auth: randomBytes(12).toString("base64url") }), error: "clave auth inválida" },
  ];
  for (const c of refusals) {
    const before = { text: app.readPush(), inode: statSync(app.pushFile()).ino };
    const res = await app.request("POST", "/hub/push/subscribe", { body: c.body });
    assert.deepEqual([res.status, res.text], [400, JSON.stringify({ error: c.error })], c.name);
    assert.deepEqual({ text: app.readPush(), inode: statSync(app.pushFile()).ino }, before, `${c.name}: push.json`);
  }

  for (const [name, options] of [["unknown endpoint", { body: { endpoint: app.service.endpoint("/nobody") } }],
    ["empty body", { raw: "" }]]) {
    const res = await app.request("POST", "/hub/push/unsubscribe", options);
    assert.deepEqual([res.status, res.text], [200, '{"ok":true}'], name);
  }
  assert.deepEqual(endpoints(app), [good.endpoint]);

  for (const [name, options] of [["no body", {}], ["unknown endpoint", { body: { endpoint: app.service.endpoint("/nobody") } }]]) {
    const res = await app.request("POST", "/hub/push/test", options);
    assert.deepEqual([res.status, res.text], [404, JSON.stringify({ error: NOT_SUBSCRIBED })], name);
  }
  assert.deepEqual(app.service.lines(), [], "nothing was sent");

  // A phone whose key came compressed is encrypted for all the same.
  const phone = { ...app.service.subscription("/compressed") };
  phone.keys = { ...phone.keys, p256dh: app.service.compressedKey("/compressed") };
  const subscribed = await app.request("POST", "/hub/push/subscribe", { body: phone });
  assert.equal(subscribed.status, 200, subscribed.text);
  assert.equal((await app.invoke("remote_status")).pushDevices, 2);

  for (const path of ["/ok", "/compressed"]) {
    const res = await app.request("POST", "/hub/push/test", { body: { endpoint: app.service.endpoint(path) } });
    assert.deepEqual([res.status, res.text], [200, '{"ok":true}'], path);
  }
  assert.deepEqual(app.service.payloads("/ok"), [PHONE_TEST]);
  assert.deepEqual(app.service.payloads("/compressed"), [PHONE_TEST]);
});

test("without the tests' door the hub refuses endpoints on this PC and its networks", async (t) => {
  const app = await start(t, { env: { PELLMORANE_PUSH_ALLOW_LOOPBACK: "" } });
  const good = app.service.subscription("/ok");
  const refused = JSON.stringify({ error: "la suscripción apunta a una dirección que no es de un servicio de push" });
  for (const endpoint of [good.endpoint, "https://169.254.169.254/latest/meta-data", "https://10.0.0.1/push",
    "https://[::1]:8443/push"]) {
    const before = { text: app.readPush(), inode: statSync(app.pushFile()).ino };
    const res = await app.request("POST", "/hub/push/subscribe", { body: { ...good, endpoint } });
    assert.deepEqual([res.status, res.text], [400, refused], endpoint);
    assert.deepEqual({ text: app.readPush(), inode: statSync(app.pushFile()).ino }, before, `${endpoint}: push.json`);
  }
  assert.equal((await app.invoke("remote_status")).pushDevices, 0);
  assert.equal(await app.invoke("remote_push_test"), 0);
  assert.deepEqual(app.service.lines(), [], "nothing was sent");
});

test("on a full disk a subscription and an unsubscribe answer the write's error; only what was saved stays", async (t) => {
  const app = await start(t, { script: { "/ok": { status: 201 }, "/other": { status: 201 } } });
  await app.subscribe("/ok");
  const disk = await fullDisk(app.appFolder);
  if (!disk) return t.skip("no tmpfs can be mounted here (it needs root)");
  const unsaved = JSON.stringify({ error: `no se pudo escribir ${app.pushFile()}: No space left on device` });
  try {
    disk.fill();
    const added = await app.request("POST", "/hub/push/subscribe", { body: app.service.subscription("/other") });
    assert.deepEqual([added.status, added.text], [400, unsaved]);
    assert.equal((await app.invoke("remote_status")).pushDevices, 1, "the refused one is not kept");
    const removed = await app.request("POST", "/hub/push/unsubscribe", { body: { endpoint: app.service.endpoint("/ok") } });
    assert.deepEqual([removed.status, removed.text], [500, unsaved]);
    assert.equal((await app.invoke("remote_status")).pushDevices, 0, "the phone asked not to be told: it is not");
  } finally {
    await disk.release();
  }
  assert.deepEqual(endpoints(app), [app.service.endpoint("/ok")], "push.json as last saved");
});

test("answers of the push service: gone phones are dropped, push.json stays private", async (t) => {
  // Cut after 200 characters, not bytes: "ñ" and "ú" take two each.
  const busy = "ñandú ".repeat(167).slice(0, 1000);
  const app = await start(t, { script: { "/ok": { status: 201 }, "/gone": { status: 410 }, "/missing": { status: 404 },
    "/busy": { status: 503, body: busy } } });
  const cases = [
    { name: "mixed answers", paths: ["/ok", "/gone", "/missing"], answer: 1, left: ["/ok"] },
    { name: "only a gone phone", paths: ["/gone"], error: "remote_push_test: la suscripción ya no existe", left: [] },
    { name: "a busy service", paths: ["/busy"], error: `remote_push_test: el servicio de push respondió 503: ${busy.slice(0, 200)}`,
      left: ["/busy"] },
  ];
  for (const c of cases) {
    for (const endpoint of endpoints(app)) await app.request("POST", "/hub/push/unsubscribe", { body: { endpoint } });
    for (const path of c.paths) await app.subscribe(path);
    const got = await app.invoke("remote_push_test").catch((error) => ({ error: error.message }));
    assert.deepEqual(got, c.error ? { error: c.error } : c.answer, c.name);
    assert.deepEqual(endpoints(app), c.left.map(app.service.endpoint), c.name);
    assert.equal(mode(app.pushFile()), "600", c.name);
    assert.match((await run("ls", ["-l", app.pushFile()])).stdout, /^-rw------- /, c.name);
    assert.equal((await app.invoke("remote_status")).pushDevices, c.left.length, c.name);
  }
  assert.deepEqual(app.service.lines().filter((line) => line.startsWith("POST ")).sort(),
    ["POST /busy 503 vapid ok", "POST /gone 410 vapid ok", "POST /gone 410 vapid ok", "POST /missing 404 vapid ok",
      "POST /ok 201 vapid ok"]);
});

// The notices of one session, in arrival order.
const noticesOf = (app, tag) => app.service.payloads("/ok").filter((p) => p.tag === tag);
// `permission`: the id a permission's notice carries, so the phone can answer it from the notice.
const expected = (app, session, kind, body, permission) =>
  ({ body, kind, ...(permission ? { permission } : {}), tag: session.id, title: `${session.title} · ${basename(app.project)}`,
    url: noticeUrl(app.project, session.id) });

test("a finished prompt sends a done notice with the session's title, folder and last answer", async (t) => {
  const app = await start(t, { projectName: "mi proyecto ñ (1)", script: { "/quiet": { status: 201 }, "/ok": { status: 201 } } });
  // Subscribed first, so a done notice wrongly sent to it would arrive before the other phone's.
  const quiet = await app.request("POST", "/hub/push/subscribe",
    { body: { ...app.service.subscription("/quiet"), prefs: { attention: true, done: false, error: true } } });
  assert.deepEqual([quiet.status, quiet.text], [200, '{"prefs":{"attention":true,"done":false,"error":true}}']);
  await app.subscribe("/ok");
  const phone = await phoneStream(app);
  const session = await newSession(app, phone, "Arreglar el menú");
  await prompt(app, session.id, "hola");
  const [done] = await app.service.waitForPayloads(1, { path: "/ok" });
  assert.deepEqual(done, expected(app, session, "done", "Terminó · hola, soy el modelo de prueba"));
  assert.equal(done.url, `/?p=${encodeURIComponent(app.home)}%2Fmi%20proyecto%20%C3%B1%20%281%29&s=${session.id}`);

  // Markup and line breaks don't reach the phone.
  await prompt(app, session.id, "say # Listo\n\n**todo**   `bien` > | hecho");
  const both = await app.service.waitForPayloads(2, { path: "/ok" });
  assert.deepEqual(both[1], expected(app, session, "done", "Terminó · Listo todo bien hecho"));
  assert.deepEqual(app.service.payloads("/quiet"), [], "the phone that turned done notices off");
  phone.close();
});

test("a failing answer sends \"Falló: …\" and no done notice after it", async (t) => {
  const app = await start(t);
  await app.subscribe("/ok");
  const phone = await phoneStream(app);
  const session = await newSession(app, phone, "Sesión que falla");
  await prompt(app, session.id, "fail 400");
  const [failed] = await app.service.waitForPayloads(1, { path: "/ok" });
  const info = JSON.parse((await app.request("GET", "/hub/info")).text);
  assert.match(info.errors[session.id], /pedido inválido de prueba/);
  assert.deepEqual(failed, expected(app, session, "error", `Falló: ${info.errors[session.id]}`));

  // The next prompt's notice comes after whatever the failed turn would have sent.
  await prompt(app, session.id, "hola");
  await waitFor("the next done notice", () => noticesOf(app, session.id).some((p) => p.kind === "done"));
  assert.deepEqual(noticesOf(app, session.id).map((p) => p.kind), ["error", "done"]);
  phone.close();
});

// Allows, once, the first permission asked that `predicate` takes, as soon as the phone sees it.
async function allowOnce(app, phone, predicate) {
  const asked = await waitFor("permission.asked", () => phone.events().find((e) => e.type === "permission.asked" && predicate(e)));
  const res = await app.request("POST", `/oc/session/${asked.properties.sessionID}/permissions/${asked.properties.id}`,
    { body: { response: "once" } });
  assert.equal(res.status, 200, res.text);
  return asked;
}

test("a permission ask sends \"Pide permiso: bash · <command>\"", async (t) => {
  const app = await start(t, { permission: { bash: "ask" } });
  await app.subscribe("/ok");
  const phone = await phoneStream(app);
  const session = await newSession(app, phone, "Con permisos");
  const file = join(app.project, "out.txt");
  await prompt(app, session.id, `bash echo hola > ${file}`);
  const [ask] = await app.service.waitForPayloads(1, { path: "/ok" });
  assert.equal(existsSync(file), false, "nothing ran before the answer");

  const asked = await allowOnce(app, phone, (e) => e.properties.sessionID === session.id);
  assert.equal(JSON.stringify(ask), JSON.stringify(expected(app, session, "attention", `Pide permiso: bash · echo hola > ${file}`, asked.properties.id)));
  const both = await app.service.waitForPayloads(2, { path: "/ok" });
  assert.deepEqual(both[1], expected(app, session, "done", "Terminó · listo"));
  assert.equal(existsSync(file), true);
  phone.close();
});

test("a subagent's permission ask goes out under its parent; its finish sends nothing", async (t) => {
  const app = await start(t, { permission: { bash: "ask" } });
  await app.subscribe("/ok");
  const phone = await phoneStream(app);
  const session = await newSession(app, phone, "Con subagente");
  const file = join(app.project, "sub.txt");
  await prompt(app, session.id, `task bash echo sub > ${file}`);
  const [ask] = await app.service.waitForPayloads(1, { path: "/ok" });

  const asked = await allowOnce(app, phone, () => true);
  assert.deepEqual(ask, expected(app, session, "attention", `Pide permiso: bash · echo sub > ${file}`, asked.properties.id));
  assert.notEqual(asked.properties.sessionID, session.id, "the subagent asked");
  const child = JSON.parse((await app.request("GET", `/oc/session/${asked.properties.sessionID}`)).text);
  assert.equal(child.parentID, session.id);
  await phone.until("the subagent idle", (p) => p.events().some((e) => e.type === "session.idle" &&
    e.properties.sessionID === child.id));
  await waitFor("the parent's done notice", () => app.service.payloads("/ok").some((p) => p.kind === "done"));

  // The desktop's test push, sent after both finished, closes the list.
  assert.equal(await app.invoke("remote_push_test"), 1);
  assert.deepEqual(app.service.payloads("/ok"),
    [ask, expected(app, session, "done", "Terminó · subagente listo"), DESKTOP_TEST]);
  assert.equal(existsSync(file), true);
  phone.close();
});

// The phone app in Chromium as a 390x844 touch phone against the headless program with phone access on,
// real opencode behind the fake LLM (bash asks for permission) and the fake push service: pairing, every
// session kept live, a wrong token, notifications end to end and a routine run.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { basename } from "node:path";
import { cleanupAll, launchChromium, opencodeApi, openPhone, startPhoneApp, untilOpencode, waitFor } from "./harness.mjs";

const OPENCODE_MS = 150000;
let app;
let browser;
let phone;

before(async () => {
  app = await startPhoneApp({ permission: { bash: "ask" }, env: { PELLMORANE_LOG: "warn" } });
  browser = await launchChromium();
});

after(async () => {
  await cleanupAll();
  await app?.llm.close();
});

async function newSession(title) {
  const created = await app.request("POST", "/oc/session", { body: { title } });
  assert.equal(created.status, 200, created.text);
  return JSON.parse(created.text).id;
}

async function prompt(sessionId, text) {
  const res = await app.request("POST", `/oc/session/${sessionId}/prompt_async`, { body: { parts: [{ type: "text", text }] } });
  assert.ok(res.status === 204 || res.status === 200, res.text);
}

const row = (page, sessionId) => page.locator(`.pwa-row[data-session="${sessionId}"]`);

test("the program finds the built app: pwaReady, and the app (not 503) at / with the service worker and manifest", async () => {
  assert.equal((await app.invoke("remote_status")).pwaReady, true);
  for (const path of ["/", "/some/deep/path"]) {
    const root = await app.request("GET", path, { auth: null });
    assert.equal(root.status, 200);
    assert.match(root.text, /<link rel="manifest" href="\/manifest.webmanifest"/);
  }
  // Over a phone network the app's code goes out compressed, as the browser asks.
  const entry = await fetch(`http://127.0.0.1:${app.port}/`, { headers: { "Accept-Encoding": "br" } });
  assert.equal(entry.headers.get("content-encoding"), "br");
  assert.match(await entry.text(), /<title>PellMorane<\/title>/);
  const worker = await app.request("GET", "/sw.js", { auth: null });
  assert.equal(worker.status, 200);
  assert.match(worker.text, /addEventListener\("push"/);
  const manifest = JSON.parse((await app.request("GET", "/manifest.webmanifest", { auth: null })).text);
  assert.equal(manifest.start_url, "/");
  assert.equal(manifest.display, "standalone");
  for (const icon of manifest.icons) assert.equal((await app.request("GET", icon.src, { auth: null })).status, 200, icon.src);
});

test("the pairing link shows the project and its sessions, keeps the token and takes it out of the address bar", async () => {
  await untilOpencode(app, OPENCODE_MS);
  const first = await newSession("Revisar el login");
  let errors;
  ({ page: phone, errors } = await openPhone(app.link, { browser }));
  const project = phone.locator(".pwa-project", { has: phone.locator("h2", { hasText: basename(app.project) }) });
  await project.waitFor({ timeout: OPENCODE_MS });
  await row(phone, first).waitFor({ timeout: OPENCODE_MS });
  assert.equal(await row(phone, first).locator(".pwa-row-title").textContent(), "Revisar el login");
  assert.equal(phone.url(), `http://localhost:${app.port}/`);
  assert.equal(await phone.evaluate(() => location.href.includes("t=")), false);
  // The app runs under the policy its files come with: its service worker starts and nothing of its own
  // (module, style sheets, manifest, icons) is refused.
  assert.equal(await phone.evaluate(() => Promise.race([navigator.serviceWorker.ready.then(() => "ready"),
    new Promise((resolve) => setTimeout(() => resolve("no worker"), 30000))])), "ready");
  assert.deepEqual(errors, []);
  // Nothing drawn may load from elsewhere: the page's policy refuses another origin, even on this PC.
  const refused = await phone.evaluate(() => new Promise((resolve) => {
    document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
    const img = document.createElement("img");
    img.src = "http://127.0.0.1:9/remote.png";
    document.body.append(img);
  }));
  assert.equal(refused, "img-src");
  const stored = await phone.evaluate(() => localStorage.getItem("pellmorane-pwa:pcs"));
  assert.equal(JSON.parse(stored)[0].token, app.token);

  // Opened again without the link, the kept token still opens the PC.
  await phone.goto(`http://localhost:${app.port}/`);
  await row(phone, first).waitFor({ timeout: OPENCODE_MS });
  await phone.locator(".pwa-link-live").waitFor({ timeout: 60000 });
});

test("sessions are kept live: a new one shows, works, waits for a permission and is done", async () => {
  await phone.locator(".pwa-link-live").waitFor({ timeout: 60000 });
  const id = await newSession("Comando del agente");
  await row(phone, id).waitFor({ timeout: 60000 });
  await prompt(id, "bash echo hola-telefono");
  await row(phone, id).and(phone.locator(".pwa-state-waiting")).waitFor({ timeout: 120000 });
  assert.equal(await row(phone, id).locator(".pwa-badge").textContent(), "Espera tu respuesta");

  const [asked] = JSON.parse((await app.request("GET", "/oc/permission")).text).filter((p) => p.sessionID === id);
  const replied = await app.request("POST", `/oc/permission/${asked.id}/reply`, { body: { reply: "once" } });
  assert.equal(replied.status, 200, replied.text);
  await row(phone, id).and(phone.locator(".pwa-state-done")).waitFor({ timeout: 120000 });
  assert.equal(await row(phone, id).locator(".pwa-badge").textContent(), "Lista");
});

test("a dropped connection shows its state, comes back by itself and catches up on what it missed", async () => {
  await phone.locator(".pwa-link-live").waitFor({ timeout: 60000 });
  const opencode = await opencodeApi({ url: app.bridge }, app.project);
  await app.invoke("remote_set_enabled", { enabled: false });
  await phone.locator(".pwa-link-reconnecting").waitFor({ timeout: 30000 });
  // Made while the phone can't hear anything.
  const missed = await opencode.request("POST", "/session", { title: "Mientras no había conexión" });
  await app.invoke("remote_set_enabled", { enabled: true });
  await phone.locator(".pwa-link-live").waitFor({ timeout: 60000 });
  await row(phone, missed.id).waitFor({ timeout: 60000 });
});

test("a notice's link opens its session, and a tap on a row opens it too", async () => {
  const id = await newSession("Desde el aviso");
  const url = `http://localhost:${app.port}/?p=${encodeURIComponent(app.project)}&s=${encodeURIComponent(id)}`;
  await phone.goto(url);
  await phone.locator(".pwa-session").waitFor({ timeout: 60000 });
  assert.equal(await phone.locator(".pwa-tabs").count(), 0);
  await phone.goto(`http://localhost:${app.port}/`);
  await row(phone, id).tap({ timeout: 60000 });
  await phone.locator(".pwa-session").waitFor();
  assert.equal(new URL(phone.url()).searchParams.get("s"), id);
  await phone.goBack();
  await row(phone, id).waitFor();
});

test("a wrong token shows the PC's text and how to scan again", async () => {
  const { page, context } = await openPhone(`http://localhost:${app.port}/?t=${"0".repeat(64)}`, { browser });
  const screen = page.locator(".pwa-unpaired");
  await screen.getByText("token inválido: volvé a escanear el QR desde PellMorane", { exact: true }).waitFor({ timeout: 60000 });
  await screen.getByText("escaneá el QR con la cámara del celular", { exact: false }).waitFor();
  assert.equal(page.url().includes("t="), false);
  await context.close();
});

test("notifications: the service worker, the PC's key and a subscription the PC delivers a test notice to", async () => {
  const subscription = app.service.subscription("/ok");
  // The browser's own push service is not reachable here: the subscription is the fake service's.
  await phone.addInitScript((sub) => {
    let current = null;
    Object.defineProperty(Notification, "permission", { get: () => "granted" });
    Notification.requestPermission = async () => "granted";
    PushManager.prototype.getSubscription = async () => current;
    PushManager.prototype.subscribe = async (options) => {
      const key = new Uint8Array(options.applicationServerKey);
      window.__pushKey = btoa(String.fromCharCode(...key)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
      current = { endpoint: sub.endpoint, options: { applicationServerKey: key.buffer }, toJSON: () => sub,
        unsubscribe: async () => { current = null; return true; } };
      return current;
    };
  }, subscription);
  await phone.goto(`http://localhost:${app.port}/`);
  assert.match(await phone.evaluate(async () => (await navigator.serviceWorker.ready).active.scriptURL), /\/sw\.js$/);

  await phone.locator(".pwa-tabs button", { hasText: "Ajustes" }).tap();
  const section = phone.locator(".pwa-notifications");
  await section.locator("label", { hasText: "Cuando termina" }).locator("input").uncheck();
  await section.locator("button", { hasText: "Activar notificaciones" }).tap();
  await section.getByText("Listo: este celular recibe los avisos de la PC.").waitFor({ timeout: 30000 });
  assert.equal(await phone.evaluate(() => window.__pushKey), app.key);
  const stored = JSON.parse(app.readPush()).subscriptions;
  assert.equal(stored.length, 1);
  assert.equal(stored[0].endpoint, subscription.endpoint);
  assert.deepEqual(stored[0].prefs, { attention: true, done: false, error: true });

  await section.locator("button", { hasText: "Enviar una de prueba" }).tap();
  await section.getByText("Prueba enviada", { exact: false }).waitFor({ timeout: 60000 });
  const [payload] = await app.service.waitForPayloads(1, { path: "/ok" });
  assert.equal(payload.body, "Así te va a llegar el aviso cuando el agente termine o te necesite.");
  assert.equal(payload.url, "/");

  await section.locator("button", { hasText: "Desactivar" }).tap();
  await section.getByText("Listo: este celular ya no recibe avisos.").waitFor({ timeout: 30000 });
  assert.deepEqual(JSON.parse(app.readPush()).subscriptions, []);
});

test("a routine with its next run, run from the phone", async () => {
  const routine = { id: "", name: "Informe diario", project: app.project, prompt: "tokens 5",
    schedule: { kind: "daily", time: "09:30" }, agent: null, model: null, variant: null, enabled: true };
  const saved = await app.invoke("routines_save", { routine });
  await phone.goto(`http://localhost:${app.port}/`);
  await phone.locator(".pwa-tabs button", { hasText: "Rutinas" }).tap();
  const card = phone.locator(".pwa-routine", { hasText: "Informe diario" });
  await card.waitFor({ timeout: 60000 });
  assert.match(await card.textContent(), /Todos los días a las 09:30/);
  assert.match(await card.locator(".pwa-routine-next").textContent(), /^Próxima: /);
  await card.getByText("Nunca corrió").waitFor();
  await card.locator("button", { hasText: "Correr ahora" }).tap();
  await phone.getByText("«Informe diario» está corriendo.").waitFor({ timeout: 30000 });
  const runs = await waitFor("the manual run", async () => {
    const [listed] = (await app.invoke("routines_list")).filter((r) => r.id === saved.id);
    return listed.runs.length > 0 ? listed.runs : undefined;
  }, 30000, 300);
  assert.equal(runs[0].manual, true);
  // The card follows the run to its end without a reload.
  await card.getByText("Terminó bien").waitFor({ timeout: 120000 });
  await card.locator("button", { hasText: "Ver la sesión" }).waitFor();
});

test("PC control from the phone: switched on, paused, everything stopped; the screen opens", async () => {
  await phone.goto(`http://localhost:${app.port}/`);
  await phone.locator(".pwa-tabs button", { hasText: "PC" }).tap();
  const card = phone.locator(".pwa-card", { hasText: "Control del agente" });
  await card.locator(".pwa-badge", { hasText: "Apagado" }).waitFor({ timeout: 60000 });
  await card.locator("button", { hasText: "Encender" }).tap();
  await card.locator(".pwa-badge", { hasText: "Activado" }).waitFor();
  assert.equal((await app.invoke("desktop_status")).enabled, true);
  await card.locator("button", { hasText: "Pausar" }).tap();
  await card.locator(".pwa-badge", { hasText: "Pausado" }).waitFor();
  await card.locator("button", { hasText: "Reanudar" }).tap();
  await card.locator(".pwa-badge", { hasText: "Activado" }).waitFor();
  await phone.locator("button", { hasText: "Detener todo" }).tap();
  await phone.getByText("No había sesiones trabajando. El control quedó en pausa.").waitFor({ timeout: 60000 });
  await card.locator(".pwa-badge", { hasText: "Pausado" }).waitFor();
  assert.equal((await app.invoke("desktop_status")).paused, true);
  await phone.locator("button", { hasText: "Ver y manejar la pantalla" }).tap();
  await phone.locator(".pwa-screen").waitFor();
  await phone.goBack();
  await card.waitFor();
});

test("usage: both accounts' cards, with the PC's text when it has no figures", async () => {
  await phone.locator(".pwa-tabs button", { hasText: "Uso" }).tap();
  const cards = phone.locator(".pwa-quota");
  await cards.filter({ hasText: "OpenCode Go" }).locator(".pwa-note-error").waitFor({ timeout: 60000 });
  await cards.filter({ hasText: "ChatGPT" }).locator(".pwa-note-error").waitFor({ timeout: 60000 });
  for (const error of await cards.locator(".pwa-note-error").allTextContents()) assert.notEqual(error.trim(), "");
});

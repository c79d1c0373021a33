// The phone app's service worker, in Chromium as a 390x844 touch phone against the headless program with
// real opencode behind the fake LLM (bash asks for permission) and the fake push service: a permission's
// notice answered from its "Permitir" button with no app window open, and the installed app started away
// from the PC (the program stopped) showing its own offline state and the last list it saw, not the
// browser's error page. The offline case stops the program: it comes last.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll, launchChromium, openPhone, startPhoneApp, untilOpencode, waitFor, workerEvent } from "./harness.mjs";

const OPENCODE_MS = 150000;
let app;
let browser;

before(async () => {
  app = await startPhoneApp({ permission: { bash: "ask" }, env: { PELLMORANE_LOG: "warn" } });
  browser = await launchChromium();
});

after(async () => {
  await cleanupAll();
  await app?.llm.close();
});

async function pending(sessionId) {
  return JSON.parse((await app.request("GET", "/oc/permission")).text).filter((p) => p.sessionID === sessionId);
}

// The worker's own listener for a push or a notice's click; a refused waitUntil fails the test.
async function inWorker(worker, kind, argument) {
  const { shown, failure } = await workerEvent(worker, kind, argument);
  if (failure !== null) throw new Error(failure);
  return shown;
}

test("a permission's notice answered with «Permitir» by the service worker, no app window open, lets the agent go on", async () => {
  await untilOpencode(app, OPENCODE_MS);
  await app.subscribe("/ok");
  const { page, context } = await openPhone(app.link, { browser });
  await context.grantPermissions(["notifications"], { origin: `http://localhost:${app.port}` });
  await page.locator(".pwa-link-live").waitFor({ timeout: 60000 });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
  // The worker's copy of the pairing.
  await page.waitForFunction(() => new Promise((resolve) => {
    const opening = indexedDB.open("pellmorane-pwa");
    opening.onsuccess = () => {
      const db = opening.result;
      if (!db.objectStoreNames.contains("link")) return resolve(false);
      const read = db.transaction("link").objectStore("link").get("pc");
      read.onsuccess = () => resolve(Boolean(read.result?.token));
    };
    opening.onerror = () => resolve(false);
  }), null, { timeout: 30000 });
  const [worker] = context.serviceWorkers();
  assert.ok(worker, "the app's service worker");

  const created = await app.request("POST", "/oc/session", { body: { title: "Permiso desde el aviso" } });
  assert.equal(created.status, 200, created.text);
  const { id } = JSON.parse(created.text);
  const res = await app.request("POST", `/oc/session/${id}/prompt_async`, { body: { parts: [{ type: "text", text: "bash echo desde-el-aviso" }] } });
  assert.ok(res.status === 204 || res.status === 200, res.text);
  const payloads = await waitFor("the permission's notice", () => {
    const found = app.service.payloads("/ok").filter((p) => typeof p.permission === "string" && p.permission !== "");
    return found.length > 0 ? found : undefined;
  }, 120000, 200);
  const [asked] = await pending(id);
  assert.equal(payloads[0].permission, asked.id);
  assert.equal(payloads[0].kind, "attention");
  const payload = JSON.stringify(payloads[0]);

  // The app is closed: nothing of this PC is open in the phone's browser.
  await page.goto("about:blank");
  const shown = await inWorker(worker, "push", payload);
  const notice = shown.find((n) => n.tag === payloads[0].tag);
  assert.deepEqual(notice?.actions, ["once:Permitir", "reject:Rechazar"]);
  const after = await inWorker(worker, "click", { tag: payloads[0].tag, action: "once" });
  assert.deepEqual(after, []);
  await waitFor("the permission answered", async () => (await pending(id)).length === 0, 60000, 200);
  await waitFor("the session done", async () => {
    const statuses = JSON.parse((await app.request("GET", "/oc/session/status")).text);
    return statuses[id] === undefined || statuses[id].type === "idle";
  }, 120000, 300);
  const messages = JSON.parse((await app.request("GET", `/oc/session/${id}/message`)).text);
  const tool = messages.flatMap((m) => m.parts).find((part) => part.type === "tool");
  assert.equal(tool?.state?.status, "completed", JSON.stringify(tool?.state));

  // The same notice tapped again: the permission is no longer pending, and a notice says so.
  await inWorker(worker, "push", payload);
  const told = await inWorker(worker, "click", { tag: payloads[0].tag, action: "once" });
  assert.equal(told.length, 1, JSON.stringify(told));
  assert.equal(told[0].title, "No se pudo responder");
  assert.equal(told[0].body, "Ese permiso ya no está pendiente: se respondió o la sesión siguió sin él.");
  await context.close();
});

test("with the program stopped, a reload shows the app's own offline state and the last list", async () => {
  await untilOpencode(app, OPENCODE_MS);
  const created = await app.request("POST", "/oc/session", { body: { title: "Lista de antes" } });
  assert.equal(created.status, 200, created.text);
  const { id } = JSON.parse(created.text);

  const { page, errors } = await openPhone(app.link, { browser });
  const row = page.locator(`.pwa-row[data-session="${id}"]`);
  await row.waitFor({ timeout: OPENCODE_MS });
  await page.locator(".pwa-link-live").waitFor({ timeout: 60000 });
  // The worker took the page over and kept the app's files; none of the PC's answers were kept.
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
  const kept = await page.evaluate(async () => {
    const names = (await caches.keys()).filter((name) => name.startsWith("pellmorane-shell-"));
    const urls = [];
    for (const name of names) for (const request of await (await caches.open(name)).keys()) urls.push(new URL(request.url).pathname);
    return { names, urls };
  });
  assert.equal(kept.names.length, 1);
  assert.ok(kept.urls.includes("/pwa.html"), kept.urls.join(" "));
  assert.ok(kept.urls.some((url) => /^\/assets\/pwa-.*\.js$/.test(url)), kept.urls.join(" "));
  assert.ok(kept.urls.every((url) => !/^\/(oc|hub)\//.test(url)), kept.urls.join(" "));
  await page.waitForFunction(() => (localStorage.getItem("pellmorane-pwa:last-seen") ?? "").includes("Lista de antes"), null, { timeout: 30000 });

  await app.stop();
  await page.reload();
  await page.locator(".pwa-link-reconnecting").waitFor({ timeout: 30000 });
  assert.equal(await row.locator(".pwa-row-title").textContent(), "Lista de antes");
  const pill = await page.locator(".pwa-link").textContent();
  assert.match(pill, /^Reconectando…/);
  assert.doesNotMatch(pill, /fetch|network/i);
  assert.equal(await page.title(), "PellMorane");
  assert.deepEqual(errors, []);
});

// The phone app in Chromium as a 390x844 touch phone against the headless program with phone access on,
// real opencode behind the fake LLM and the fake push service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll, openPhone, startPhoneApp } from "./harness.mjs";

let app;

before(async () => {
  app = await startPhoneApp({ env: { PELLMORANE_LOG: "warn" } });
});

after(async () => {
  await cleanupAll();
  await app?.llm.close();
});

test("the program finds the built app: pwaReady, and the app (not 503) at / with the service worker and manifest", async () => {
  assert.equal((await app.invoke("remote_status")).pwaReady, true);
  const root = await app.request("GET", "/", { auth: null });
  assert.equal(root.status, 200);
  assert.match(root.text, /<link rel="manifest" href="\/manifest.webmanifest"/);
  const worker = await app.request("GET", "/sw.js", { auth: null });
  assert.equal(worker.status, 200);
  assert.match(worker.text, /addEventListener\("push"/);
  const manifest = JSON.parse((await app.request("GET", "/manifest.webmanifest", { auth: null })).text);
  assert.equal(manifest.start_url, "/");
  for (const icon of manifest.icons) assert.equal((await app.request("GET", icon.src, { auth: null })).status, 200, icon.src);
});

test("the pairing link opens the app on a phone", async () => {
  const { page } = await openPhone(app.link);
  await page.locator(".pwa-home").waitFor();
});

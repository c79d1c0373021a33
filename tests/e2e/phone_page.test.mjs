// The page "Conectar el celular" in Chromium on the headless program with phone access on, a fake
// `tailscale` first on PATH, the fake push service over HTTPS and the fake transcription service: the QR
// read back with zbarimg, a new link that locks the old token out, a test notice decrypted as a phone
// would, a new link and a switch-off that a full disk could not save shown as failures with what holds,
// the voice section storing, testing and never showing its key, and a start on a taken port that shows why
// and no link.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { cleanupAll, fullDisk, openWorkbench, paletteCommand, run, startProcess, waitFor } from "./harness.mjs";
import { startPushProgram } from "../push/push_harness.mjs";

const LOOKUP_MS = 150000;
const TRANSCRIBER = fileURLToPath(new URL("../voice/fake_transcriber.py", import.meta.url));
const KEY = "sk-prueba-secreta-9876";
let app;
let page;
let transcriber;

after(async () => {
  await cleanupAll();
  await app?.llm.close();
});

async function startTranscriber(folder) {
  mkdirSync(folder, { recursive: true });
  const script = join(folder, "script.json");
  const log = join(folder, "requests.jsonl");
  const answer = (status, body) => writeFileSync(script, JSON.stringify({ status, body }));
  answer(200, '{"text":"hola"}');
  const child = startProcess("python3", [TRANSCRIBER, "--script", script, "--log", log]);
  const line = await child.waitForLine(/^listening \d+$/, 30000);
  return {
    url: `http://127.0.0.1:${line.split(" ")[1]}/v1`,
    answer,
    requests() {
      if (!existsSync(log)) return [];
      const seen = readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
      rmSync(log);
      return seen;
    },
  };
}

before(async () => {
  // No session bus: the voice key is sealed with the key file, no keyring is waited for.
  app = await startPushProgram({ tailscale: true, env: { DBUS_SESSION_BUS_ADDRESS: "", PELLMORANE_LOG: "warn" } });
  transcriber = await startTranscriber(join(app.home, "transcriber"));
  ({ page } = await openWorkbench({ url: app.bridge }, LOOKUP_MS));
  await paletteCommand(page, "Conectar el celular");
  await page.locator(".remote-page .doc-title", { hasText: "Conectar el celular" }).waitFor();
});

const remotePage = () => page.locator(".remote-page");
const toast = (title) => page.locator(".toast", { has: page.locator(".toast-title", { hasText: title }) }).last();

async function closeToasts() {
  for (const close of await page.locator(".toast-close").all()) await close.click({ timeout: 1000 }).catch(() => {});
}

// The QR box as the user sees it, decoded.
async function decodedQr() {
  const file = join(app.home, "qr.png");
  await remotePage().locator(".remote-qr img").screenshot({ path: file });
  const decoded = await run("zbarimg", ["-q", "--raw", file]);
  return decoded.code === 0 ? decoded.stdout.trim() : null;
}

test("the header, the masked links and the QR of the chosen link with the current token; a new link locks the old one out", async () => {
  const status = await app.invoke("remote_status");
  const https = `https://pc.tail.ts.net/?t=${app.token}`;
  assert.equal(status.urls[0], https);
  await remotePage().locator(".doc-meta .pill.ok", { hasText: `Activo en el puerto ${app.port}` }).waitFor();
  await remotePage().locator(".doc-meta", { hasText: "Tailscale: pc.tail.ts.net" }).waitFor();
  const links = remotePage().locator(".remote-url");
  assert.deepEqual(await links.locator("code").allTextContents(),
    ["https://pc.tail.ts.net/?t=…", `http://100.64.0.9:${app.port}/?t=…`, `http://localhost:${app.port}/?t=…`]);
  assert.deepEqual(await links.locator(".remote-url-kind").allTextContents(), [
    "HTTPS por Tailscale (instalable como app y con notificaciones; requiere tailscale serve)",
    "Por Tailscale, directo (anda ya, sin instalar como app)",
    "Solo desde esta PC (para probar)",
  ]);
  // Without an account service set, no pairing is offered and the token is nowhere on the page's text.
  assert.equal(await remotePage().getByText("Agregar esta PC a mi cuenta").count(), 0);
  assert.equal((await remotePage().textContent()).includes(app.token), false);
  await remotePage().locator("code", { hasText: `tailscale serve --bg ${app.port}` }).waitFor();

  assert.equal(await waitFor("the QR of the HTTPS link", async () => (await decodedQr()) === https, 30000, 200), true);
  await links.nth(2).locator("input").check();
  const local = `http://localhost:${app.port}/?t=${app.token}`;
  await waitFor("the QR of the local link", async () => (await decodedQr()) === local, 30000, 200);

  await closeToasts();
  await remotePage().locator("button", { hasText: "Generar link nuevo" }).click();
  await page.locator(".dialog", { hasText: "Generar un link nuevo" }).locator(".dialog-button", { hasText: "Generar" }).click();
  const renewed = await waitFor("the new token", async () => {
    const now = await app.invoke("remote_status");
    return now.token !== app.token ? now : null;
  }, 30000, 200);
  await waitFor("the QR of the new link", async () => (await decodedQr()) === `http://localhost:${app.port}/?t=${renewed.token}`, 30000, 200);
  assert.equal((await app.request("GET", "/hub/info", { auth: app.token })).status, 401);
  assert.equal((await app.request("GET", "/hub/info", { auth: renewed.token })).status, 200);
  app.token = renewed.token;
});

test("on a full disk a new link and a switch-off say they could not be saved, and the page shows what holds", async (t) => {
  const disk = await fullDisk(app.appFolder);
  if (!disk) return t.skip("no tmpfs can be mounted here (it needs root)");
  const unsaved = /^no se pudo escribir \S*\/remote\.json: No space left on device \(se borró remote\.json: /;
  try {
    await remotePage().locator(".remote-url").nth(2).locator("input").check();
    disk.fill();
    await closeToasts();
    await remotePage().locator("button", { hasText: "Generar link nuevo" }).click();
    await page.locator(".dialog", { hasText: "Generar un link nuevo" }).locator(".dialog-button", { hasText: "Generar" }).click();
    const failed = toast("No se pudo generar el link");
    await failed.waitFor();
    assert.match(await failed.locator(".toast-detail").textContent(), unsaved);
    const renewed = await app.invoke("remote_status");
    assert.notEqual(renewed.token, app.token);
    await waitFor("the QR of the link in force", async () => (await decodedQr()) === `http://localhost:${app.port}/?t=${renewed.token}`, 30000, 200);
    assert.equal((await app.request("GET", "/hub/info", { auth: app.token })).status, 401);
    app.token = renewed.token;

    disk.fill();
    await closeToasts();
    await remotePage().locator("button", { hasText: "Apagar el acceso" }).click();
    const off = toast("No se pudo cambiar el acceso");
    await off.waitFor();
    assert.match(await off.locator(".toast-detail").textContent(), unsaved);
    await remotePage().locator(".doc-meta .pill", { hasText: "Apagado" }).waitFor();
    assert.equal(await remotePage().locator(".remote-qr, .remote-url").count(), 0);
  } finally {
    await disk.release();
  }
  await closeToasts();
  await remotePage().locator("button", { hasText: "Activar el acceso" }).click();
  await remotePage().locator(".doc-meta .pill.ok", { hasText: `Activo en el puerto ${app.port}` }).waitFor();
  assert.equal(JSON.parse(readFileSync(join(app.appFolder, "remote.json"), "utf8")).token, app.token);
});

test("a subscribed phone receives the test notice sent from the page", async () => {
  await remotePage().getByText("Ningún dispositivo las activó todavía.", { exact: false }).waitFor();
  const res = await app.request("POST", "/hub/push/subscribe", { body: app.service.subscription("/ok"), auth: app.token });
  assert.equal(res.status, 200, res.text);
  await closeToasts();
  await remotePage().locator("button", { hasText: "Actualizar" }).click();
  await remotePage().getByText("1 dispositivo recibe avisos cuando el agente termina, falla o te necesita.", { exact: false }).waitFor();
  await remotePage().locator("button", { hasText: "Enviar una de prueba" }).click();
  const sent = toast("Prueba enviada");
  await sent.waitFor();
  assert.equal(await sent.locator(".toast-detail").textContent(), "Le llegó a 1 dispositivo.");
  const [payload] = await app.service.waitForPayloads(1, { path: "/ok" });
  assert.equal(payload.body, "Prueba desde la PC: así te llega el aviso cuando el agente termina o te necesita.");
});

test("the voice section stores the settings, tests them and never shows the key", async () => {
  const voice = remotePage().locator(".voice-settings");
  await voice.getByText("La clave queda guardada en esta PC: el celular nunca la ve.", { exact: false }).waitFor();
  // A fresh installation: OpenAI's preset and first model, not configured yet.
  assert.equal(await voice.locator(".segmented [aria-checked='true']").textContent(), "OpenAI");
  await voice.locator(".pill", { hasText: "Sin configurar" }).waitFor();
  await voice.locator(".segmented button", { hasText: "Otro" }).click();
  const base = voice.locator("input[placeholder='http://127.0.0.1:8000/v1']");
  assert.equal(await base.inputValue(), "");
  await base.fill(transcriber.url);
  await voice.locator("input[placeholder='whisper-1']").fill("whisper-1");
  const keyField = voice.locator("input[type='password']");
  await keyField.fill(KEY);
  await closeToasts();
  await voice.locator("button", { hasText: "Guardar" }).click();
  await toast("Audios configurados").waitFor();
  assert.equal(await keyField.inputValue(), "");
  assert.equal(await keyField.getAttribute("placeholder"), "Guardada (…9876)");
  await voice.locator(".pill.ok", { hasText: "Activo" }).waitFor();

  await voice.locator("button", { hasText: "Probar" }).click();
  const answered = toast("La transcripción responde");
  await answered.waitFor({ timeout: 60000 });
  assert.equal(await answered.locator(".toast-detail").textContent(), `whisper-1 en ${transcriber.url} aceptó un audio de prueba.`);
  const [tested] = transcriber.requests();
  assert.deepEqual(tested.headers.find(([name]) => name === "Authorization"), ["Authorization", `Bearer ${KEY}`]);
  assert.equal(tested.path, "/v1/audio/transcriptions");
  assert.equal(tested.files[0].filename, "audio.wav");

  transcriber.answer(401, '{"error":{"message":"clave inválida"}}');
  await closeToasts();
  await voice.locator("button", { hasText: "Probar" }).click();
  const failed = toast("La prueba falló");
  await failed.waitFor({ timeout: 60000 });
  assert.notEqual((await failed.locator(".toast-detail").textContent()).trim(), "");
  const again = transcriber.requests();
  assert.equal(again.length, 1);
  assert.deepEqual(again[0].headers.find(([name]) => name === "Authorization"), ["Authorization", `Bearer ${KEY}`],
    "the empty key field kept the stored key");

  const stored = await app.invoke("voice_get");
  assert.deepEqual({ ...stored }, { baseUrl: transcriber.url, model: "whisper-1", language: "es", keyHint: "…9876", ready: true });
  assert.equal(JSON.stringify(stored).includes(KEY), false);
  assert.equal((await page.content()).includes(KEY), false);
  assert.equal((await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes(KEY), false);
});

// Last: it switches access off and on.
test("with its port taken the page says it could not start and shows no QR and no link, until the port is free", async () => {
  await closeToasts();
  await remotePage().locator("button", { hasText: "Apagar el acceso" }).click();
  await remotePage().locator(".doc-meta .pill", { hasText: "Apagado" }).waitFor();
  const squatter = createServer();
  await new Promise((resolve, reject) => {
    squatter.once("error", reject);
    squatter.listen(app.port, "0.0.0.0", resolve);
  });
  try {
    await remotePage().locator("button", { hasText: "Activar el acceso" }).click();
    await remotePage().locator(".doc-meta .pill.error", { hasText: "No pudo arrancar" }).waitFor();
    const status = await app.invoke("remote_status");
    assert.equal(status.running, false);
    await remotePage().locator(".editor-banner.warning", { hasText: status.error }).waitFor();
    // The way forward: the port lives only in remote.json, whose full path the banner names.
    assert.equal(status.settingsFile, join(app.appFolder, "remote.json"));
    assert.equal(await remotePage().locator(".editor-banner.warning .remote-port-help code").textContent(), status.settingsFile);
    assert.match(await remotePage().locator(".editor-banner.warning .remote-port-help").textContent(),
      /^Para usar otro puerto, salí de PellMorane .* cambiá el número de "port" en .* y volvé a abrirlo\.$/);
    assert.equal(await remotePage().locator(".remote-connect").count(), 0);
    assert.equal(await remotePage().locator(".remote-qr, .remote-url").count(), 0);
    assert.equal(await remotePage().getByText("Copiar link").count(), 0);
    assert.equal(await remotePage().getByText(`tailscale serve --bg ${app.port}`).count(), 0);
  } finally {
    await new Promise((resolve) => squatter.close(resolve));
  }
  await remotePage().locator("button", { hasText: "Apagar el acceso" }).click();
  await remotePage().locator("button", { hasText: "Activar el acceso" }).click();
  await remotePage().locator(".doc-meta .pill.ok", { hasText: `Activo en el puerto ${app.port}` }).waitFor();
  await remotePage().locator(".remote-qr img").waitFor();
});

// The accounts page and the quota item in Chromium against two real programs side by side, each with its
// real opencode and the fake LLM. The Go program declares the fake only as "opencode-go" without a key, so
// it starts without a usable model (onboarding) and its models come with the key the page stores; its
// usage comes from the fake usage service and from opencode's own database. The ChatGPT program runs
// opencode with its default plugins, which its sign-in methods need: the browser sign-in is followed up to
// opencode's authorize answer and the cancel request (the opener never runs: the page's opener calls are
// recorded and answered in the page), and its quota item reads the fake ChatGPT endpoint.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  INVOKE, agentHome, appFolder, cleanupAll, gitRepo, launchChromium, opencodeApi, run, startHeadless, waitFor,
} from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";
import { startUsageService } from "../usage/usage_service.mjs";

const LOOKUP_MS = 150000;
const GO_KEY = "sk-go-e2e-3141592653";
const GO_PATH = "/zen/go/v1/usage";
const CHATGPT_PATH = "/backend-api/wham/usage";
const FAKE = "fake-model";
const money = (value) => `US$ ${value.toLocaleString("es-AR", { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

let fake;
let go;
let chat;

after(async () => {
  await cleanupAll();
  await fake?.close();
});

// A page on the program with the chat's model chosen, its opener calls recorded and answered in the page,
// and its requests and toasts kept.
async function openPage(app, model) {
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1500, height: 950 } });
  const requests = [];
  const errors = [];
  const frames = [];
  page.on("request", (r) => requests.push({ method: r.method(), url: r.url(), at: Date.now() }));
  page.on("websocket", (ws) => ws.on("framesent", (f) => frames.push(String(f.payload))));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript((chosen) => {
    localStorage.setItem("pellmorane:agent.model", JSON.stringify(chosen));
    window.__opened = [];
    window.__toasts = [];
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, descriptor) {
      if (target === window && key === "__PELLMORANE__" && descriptor && descriptor.value) {
        const real = descriptor.value;
        const invoke = (cmd, args) => {
          if (String(cmd).startsWith("plugin:opener|")) {
            window.__opened.push(args && args.url);
            return Promise.resolve(null);
          }
          return real.invoke(cmd, args);
        };
        descriptor = { ...descriptor, value: Object.freeze({ ...real, invoke }) };
        Object.defineProperty = define;
      }
      return define(target, key, descriptor);
    };
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) {
        if (node.nodeType !== 1) continue;
        const found = node.matches(".toast") ? [node] : [...node.querySelectorAll(".toast")];
        for (const toast of found) window.__toasts.push(toast.querySelector(".toast-title")?.textContent ?? "");
      }
    }).observe(document, { childList: true, subtree: true });
  }, model);
  return { page, requests, errors, frames, toasts: () => page.evaluate(() => window.__toasts), opened: () => page.evaluate(() => window.__opened) };
}

async function startGo() {
  const { dir: project } = gitRepo();
  const home = agentHome(fake, { project, providerId: "opencode-go", cost: { input: 1000, output: 2000 }, apiKey: null });
  const usage = await startUsageService(join(home.home, "usage-service"));
  const app = await startHeadless({ home, env: {
    PELLMORANE_LOG: "debug",
    PELLMORANE_OPENCODE_GO_USAGE_URL: `${usage.origin}${GO_PATH}`,
    PELLMORANE_CHATGPT_USAGE_URL: `${usage.origin}${CHATGPT_PATH}`,
  } });
  const view = await openPage(app, { providerID: "opencode-go", modelID: FAKE });
  await view.page.clock.install();
  await view.page.goto(app.url);
  return { app, home, project, usage, ...view, api: await opencodeApi(app, project) };
}

async function startChatGpt() {
  const { dir: project } = gitRepo();
  const home = agentHome(fake, { project });
  // opencode lists its sign-in methods only with its default plugins.
  delete home.env.OPENCODE_DISABLE_DEFAULT_PLUGINS;
  const usage = await startUsageService(join(home.home, "usage-service"));
  const app = await startHeadless({ home, env: { PELLMORANE_CHATGPT_USAGE_URL: `${usage.origin}${CHATGPT_PATH}` } });
  const view = await openPage(app, { providerID: "openai", modelID: FAKE });
  await view.page.goto(app.url);
  await view.page.locator(".workbench .editor-area").waitFor({ timeout: LOOKUP_MS });
  return { app, home, project, usage, ...view, api: await opencodeApi(app, project) };
}

before(async () => {
  fake = await startFakeLlm();
  [go, chat] = await Promise.all([startGo(), startChatGpt()]);
});

const authFile = (home) => join(home.env.XDG_DATA_HOME, "opencode/auth.json");
const readAuth = (home) => (existsSync(authFile(home)) ? JSON.parse(readFileSync(authFile(home), "utf8")) : {});
const toast = (page, title) => page.locator(".toast", { has: page.locator(".toast-title", { hasText: title }) });
const quotaItem = (page) => page.locator(".status-item.quota-item");
const popover = (page) => page.locator(".quota-popover");

async function openAccountsTab(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.locator(".quick-input input").fill(">Cuentas de IA: conectar");
  await page.locator(".quick-row", { hasText: "Cuentas de IA: conectar ChatGPT" }).first().click();
  await page.locator(".accounts-page .doc-title", { hasText: "Cuentas de IA" }).waitFor();
}

async function invoke(app, command, args = {}) {
  const answer = await run(INVOKE, [app.url, command, JSON.stringify(args)], { timeoutMs: 120000 });
  assert.equal(answer.code, 0, answer.stderr);
  return JSON.parse(answer.stdout);
}

// "Actualizar" keeps the popover open and is pressed again once its read is done.
async function popoverAction(page, label) {
  if (!(await popover(page).isVisible())) await quotaItem(page).click();
  await popover(page).locator("button", { hasText: label }).click();
  if (label === "Actualizar") await popover(page).locator("button:not([disabled])", { hasText: label }).waitFor();
}

test("onboarding: a refused key runs nothing, a valid one lands in auth.json only, and the screen stays until continuing", async () => {
  const { page, usage, home, app } = go;
  await page.locator(".onboarding .doc-title", { hasText: "Bienvenido a PellMorane" }).waitFor({ timeout: LOOKUP_MS });
  // The page's column starts under the title bar, whose centre stays the search box.
  const bar = await page.locator(".onboarding .title-bar").boundingBox();
  assert.ok((await page.locator(".onboarding .doc-page").boundingBox()).y >= bar.y + bar.height - 1, "the column starts under the title bar");
  const search = await page.locator(".onboarding .command-center").boundingBox();
  assert.equal(await page.evaluate(([x, y]) => Boolean(document.elementFromPoint(x, y)?.closest(".command-center")),
    [search.x + search.width / 2, search.y + search.height / 2]), true, "the title bar's centre is not covered");
  const proceed = page.locator("button", { hasText: "Continuar con PellMorane" });
  assert.equal(await proceed.isDisabled(), true);
  await page.getByText("Conectá al menos un proveedor para continuar.").waitFor();

  await page.locator("#opencode-key").fill("sk go");
  await page.locator("button", { hasText: "Conectar OpenCode" }).click();
  await toast(page, "Revisá la clave").waitFor();
  assert.equal(usage.requests().some((r) => r.headers.some(([, v]) => v.includes("sk go"))), false);

  usage.answer(GO_PATH, 200, { usage: { rolling: { percent: 1, resetsAt: "2030-01-01T00:00:00Z" } } });
  await page.locator("#opencode-key").fill(GO_KEY);
  await page.locator("button", { hasText: "Conectar OpenCode" }).click();
  // Only the key check gets the good answer: the quota item's reads (its poll runs on the page's own clock
  // while the models load) fail from here on, so its first figures are the estimate.
  await waitFor("the key check", async () => usage.requests().some((r) => r.path === GO_PATH
    && r.headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === `Bearer ${GO_KEY}`)), LOOKUP_MS, 50);
  usage.answer(GO_PATH, 500, "{}");
  await toast(page, "OpenCode Go conectado").waitFor({ timeout: LOOKUP_MS });
  assert.equal(await page.locator("#opencode-key").inputValue(), "");
  await page.locator(".accounts-go h2 .routine-pill", { hasText: "Conectado" }).waitFor();
  assert.deepEqual(readAuth(home)["opencode-go"], { type: "api", key: GO_KEY });

  // The models came with the key; the screen waits for the user.
  await waitFor("the continue button", async () => !(await proceed.isDisabled()), LOOKUP_MS, 200);
  // The first load found no model, so the stored choice gave way: the fake is chosen on the page's select.
  await page.locator(".accounts-model .select-trigger").click();
  await page.locator(".select-option", { has: page.locator(".select-option-label", { hasText: /^Fake · Fake$/ }) }).click();
  await page.locator(".accounts-model .select-label", { hasText: /^Fake · Fake$/ }).waitFor();
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("pellmorane:agent.model"))), { providerID: "opencode-go", modelID: FAKE });
  assert.equal(await page.locator(".onboarding .doc-title").textContent(), "Bienvenido a PellMorane");
  assert.equal(await page.getByText("Conectá al menos un proveedor para continuar.").count(), 0);

  assert.equal(await page.evaluate((key) => JSON.stringify({ ...localStorage }).includes(key), GO_KEY), false);
  assert.equal((await page.content()).includes(GO_KEY), false);
  assert.equal(app.stderr.join("\n").includes(GO_KEY), false);
  assert.ok(app.stderr.length > 0, "the program logs at debug level");

  await proceed.click();
  await page.locator(".workbench .editor-area").waitFor({ timeout: LOOKUP_MS });
  // The status bar's model picker offers the Go models.
  await page.locator(".status-item[title='Cambiar modelo']").click();
  await page.locator(".quick-row", { hasText: "Fake" }).first().waitFor();
  await page.keyboard.press("Escape");
});

test("the Go quota: the estimate from opencode's spend, then the real windows, then a failed read keeps them", async () => {
  const { page, usage, api, app } = go;
  const session = await api.request("POST", "/session", {});
  await api.request("POST", `/session/${session.id}/message`, {
    model: { providerID: "opencode-go", modelID: FAKE }, parts: [{ type: "text", text: "tokens 5" }] });

  await quotaItem(page).waitFor({ timeout: LOOKUP_MS });
  await waitFor("the estimate from the spend", async () => {
    const spend = await invoke(app, "provider_usage", { provider: "opencode-go" });
    if (!(spend.fiveHours > 0)) return false;
    await popoverAction(page, "Actualizar");
    const detail = await popover(page).locator(".quota-popover-row").first().locator(".quota-popover-detail").textContent();
    return detail.startsWith(`${money(spend.fiveHours)} de US$ 12,00`);
  }, LOOKUP_MS, 500);
  assert.equal(await popover(page).locator(".quota-popover-badge").textContent(), "Estimado");
  assert.match(await popover(page).locator(".quota-popover-error").textContent(), /^ Última lectura fallida: .+/);
  assert.match(await quotaItem(page).getAttribute("class"), /\bwarn\b/);

  const resets = Date.now() + 3 * 3600 * 1000;
  usage.answer(GO_PATH, 200, { usage: {
    rolling: { percent: 25, resetsAt: new Date(resets).toISOString() },
    weekly: { percent: 50, resetsAt: new Date(resets + 86400000).toISOString() },
    monthly: { percent: 10, resetsAt: new Date(resets + 20 * 86400000).toISOString() } } });
  await popoverAction(page, "Actualizar");
  await waitFor("the real rows", async () => (await quotaItem(page).textContent()) === "Go 50 %", LOOKUP_MS, 200);
  const rows = popover(page).locator(".quota-popover-row");
  assert.deepEqual(await rows.locator(".quota-popover-label").allTextContents(), ["Últimas 5 h", "Últimos 7 días", "Últimos 30 días"]);
  assert.deepEqual(await rows.locator(".quota-popover-percent").allTextContents(), ["25 %", "50 %", "10 %"]);
  assert.match(await rows.nth(1).locator(".quota-popover-detail").textContent(), /^US\$ 15,00 de US\$ 30,00 · Se renueva /);
  assert.equal(await popover(page).locator(".quota-popover-badge").count(), 0);
  assert.equal(await popover(page).getByText("CUOTA UTILIZADA").count(), 1);
  assert.doesNotMatch(await quotaItem(page).getAttribute("class"), /\bwarn\b/);

  usage.answer(GO_PATH, 500, "{}");
  await popoverAction(page, "Actualizar");
  await waitFor("the failed read", async () => /\bwarn\b/.test(await quotaItem(page).getAttribute("class")), LOOKUP_MS, 200);
  assert.deepEqual(await rows.locator(".quota-popover-percent").allTextContents(), ["25 %", "50 %", "10 %"]);
  assert.match(await popover(page).locator(".quota-popover-error").textContent(), /^ Última lectura fallida: .+500/);

  // The caps: refused texts keep the dialog open; dismissal changes nothing; accepted ones reach the phone.
  await popover(page).locator("button", { hasText: "Editar topes" }).click();
  const field = page.locator(".quick-input input");
  assert.equal(await field.inputValue(), "12, 30, 60");
  for (const text of ["12, 30", "0, 30, 60", "a, b, c"]) {
    await field.fill(text);
    await page.locator(".quick-message.error", { hasText: "Tres montos mayores a cero, por ejemplo: 12, 30, 60" }).waitFor();
  }
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => localStorage.getItem("pellmorane:usage.goLimits")), null);
  await popoverAction(page, "Editar topes");
  await field.fill("5, 30, 60");
  await page.keyboard.press("Enter");
  await waitFor("the caps stored and sent to the phone's side", async () =>
    (await page.evaluate(() => localStorage.getItem("pellmorane:usage.goLimits"))) === JSON.stringify({ fiveHours: 5, week: 30, month: 60 })
    && go.frames.some((f) => f.includes("remote_set_prefs") && f.includes('"usageLimits":{"fiveHours":5,"week":30,"month":60}')), 20000, 100);
  await quotaItem(page).click();
  assert.match(await rows.first().locator(".quota-popover-detail").textContent(), /^US\$ 1,25 de US\$ 5,00/);
});

test("reloading the models waits for the busy session and disposes only after it ends", async () => {
  const { page, api, requests } = go;
  if (await popover(page).isVisible()) await page.keyboard.press("Escape");
  const session = await api.request("POST", "/session", {});
  await api.request("POST", `/session/${session.id}/prompt_async`, {
    model: { providerID: "opencode-go", modelID: FAKE }, parts: [{ type: "text", text: "slow 600 250" }] });
  await page.locator(".status-item", { hasText: "1 trabajando" }).waitFor({ timeout: LOOKUP_MS });
  await openAccountsTab(page);
  const disposes = () => requests.filter((r) => r.method === "POST" && new URL(r.url).pathname === "/global/dispose");
  const before = disposes().length;

  await page.locator(".accounts-page button", { hasText: "Recargar modelos" }).click();
  await toast(page, "Los modelos nuevos aparecen en un rato").waitFor();
  await page.locator(".accounts-page .routine-pill", { hasText: "Esperando para recargar" }).waitFor();
  for (let i = 0; i < 3; i++) {
    await page.clock.fastForward(5000);
    await page.locator(".accounts-page .routine-pill", { hasText: "Esperando para recargar" }).waitFor();
  }
  await page.locator(".accounts-page button", { hasText: "Recargar modelos" }).click();
  assert.equal(disposes().length, before);

  const ended = Date.now();
  await api.request("POST", `/session/${session.id}/abort`, {});
  await page.locator(".status-item", { hasText: "1 trabajando" }).waitFor({ state: "detached", timeout: LOOKUP_MS });
  await waitFor("the dispose", async () => {
    await page.clock.fastForward(5000);
    return disposes().length > before;
  }, LOOKUP_MS, 300);
  assert.ok(disposes().slice(before).every((r) => r.at >= ended));
  assert.deepEqual((await go.toasts()).filter((t) => t === "Los modelos nuevos aparecen en un rato"), ["Los modelos nuevos aparecen en un rato"]);
  await page.locator(".accounts-page .routine-pill", { hasText: "Esperando para recargar" }).waitFor({ state: "detached" });
});

test("removing the Go provider deletes its auth.json entry and asks for an account", async () => {
  const { page, home } = go;
  // The provider goes by the name opencode.json gives it.
  const row = page.locator(".accounts-list li", { has: page.locator(".accounts-name", { hasText: "Fake" }) });
  assert.match(await row.locator(".accounts-detail").textContent(), /^API key guardada · \d+ modelos?$/);
  await row.locator("button", { hasText: "Quitar" }).click();
  const dialog = page.locator(".dialog", { hasText: "Quitar Fake" });
  await dialog.waitFor();
  await dialog.locator(".dialog-button.danger", { hasText: "Quitar" }).click();
  await toast(page, "Conectá una cuenta para usar el agente").waitFor({ timeout: LOOKUP_MS });
  await waitFor("the entry gone from auth.json", () => !("opencode-go" in readAuth(home)), 20000, 100);
  await row.waitFor({ state: "detached", timeout: LOOKUP_MS });
  assert.deepEqual(go.errors, []);
});

test("ChatGPT browser sign-in: the authorize answer's page, the cancel to port 1455, and a fresh second sign-in", async () => {
  const { page, requests } = chat;
  await openAccountsTab(page);
  const signIn = page.locator(".accounts-chatgpt button", { hasText: "Iniciar sesión con ChatGPT" });
  const flowText = page.getByText("Se abrió el navegador: iniciá sesión con tu cuenta de ChatGPT.");
  const cancels = () => requests.filter((r) => r.url === "http://127.0.0.1:1455/cancel");

  await signIn.click();
  await flowText.waitFor({ timeout: LOOKUP_MS });
  await page.locator(".accounts-page .routine-pill", { hasText: "Iniciando sesión…" }).waitFor();
  const opened = await chat.opened();
  assert.equal(opened.length, 1);
  assert.match(opened[0], /^https:\/\/auth\.openai\.com\//);
  await page.locator(".accounts-chatgpt button", { hasText: "Cancelar" }).click();
  await waitFor("the cancel request", () => cancels().length === 1, 20000, 100);
  await signIn.waitFor();

  await signIn.click();
  await flowText.waitFor({ timeout: LOOKUP_MS });
  assert.equal((await chat.opened()).length, 2);
  assert.equal((await chat.toasts()).some((t) => t === "No se pudo conectar ChatGPT"), false);
  await page.locator(".accounts-chatgpt button", { hasText: "Cancelar" }).click();
  await waitFor("the second cancel", () => cancels().length === 2, 20000, 100);
  assert.equal((await chat.toasts()).some((t) => t === "No se pudo conectar ChatGPT"), false);
});

test("the ChatGPT quota item reads the fake ChatGPT endpoint once a subscription is stored", async () => {
  const { page, usage, api } = chat;
  const item = quotaItem(page);
  await item.waitFor({ timeout: LOOKUP_MS });
  await waitFor("the failed read without a subscription", async () => (await item.textContent()) === "Cuota ChatGPT"
    && /\bwarn\b/.test(await item.getAttribute("class")), LOOKUP_MS, 200);

  assert.equal(await api.request("PUT", "/auth/openai", { type: "oauth", access: "tok-e2e", refresh: "r", expires: Date.now() + 3600000 }), true);
  const now = Math.floor(Date.now() / 1000);
  usage.answer(CHATGPT_PATH, 200, { plan_type: "plus", rate_limit: { limit_reached: false,
    primary_window: { used_percent: 42, limit_window_seconds: 18000, reset_at: now + 3600 },
    secondary_window: { used_percent: 85, limit_window_seconds: 604800, reset_at: now + 3 * 86400 } } });
  await popoverAction(page, "Actualizar");
  await waitFor("the ChatGPT figures", async () => (await item.textContent()) === "ChatGPT 85 %", LOOKUP_MS, 200);
  assert.match(await item.getAttribute("class"), /\bwarn\b/);
  const rows = popover(page).locator(".quota-popover-row");
  assert.deepEqual(await rows.locator(".quota-popover-label").allTextContents(), ["Ventana de 5 h", "Semana"]);
  assert.equal(await popover(page).locator(".quota-popover-badge").textContent(), "plus");
  assert.ok(usage.requests().some((r) => r.path === CHATGPT_PATH && r.headers.some(([, v]) => v === "Bearer tok-e2e")));
  assert.deepEqual(chat.errors, []);
});

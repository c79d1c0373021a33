// The agent chat in Chromium against the real program headless and its real opencode, with the fake LLM as
// the provider "openai": typing and sending, streamed markdown with code-block buttons, the completed footer,
// an "@" mention reaching the model with the file's content, permission and question cards answered from the
// page, a hostile answer that runs, opens and navigates nothing, queueing and Ctrl+Enter while busy, and
// commands sent with the open file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { INVOKE, cleanupAll, gitRepo, launchChromium, run, startHeadless, tempHome, waitFor } from "./harness.mjs";
import { offlineEnv, startFakeLlm, writeOpencodeConfig } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const TURN_MS = 90000;

let fake;
let app;
let page;
let project;
const frames = [];
const dialogs = [];
const errors = [];

before(async () => {
  fake = await startFakeLlm();
  ({ dir: project } = gitRepo());
  mkdirSync(join(project, "notas"));
  writeFileSync(join(project, "notas", "receta secreta.md"), "ingrediente: pimienta 4711\n");
  writeFileSync(join(project, "compras.txt"), "pan\nleche 8231\n");
  const { env } = tempHome();
  writeOpencodeConfig(env.XDG_CONFIG_HOME, fake.port, { cost: { input: 1000, output: 2000 }, permission: { bash: "ask" } });
  app = await startHeadless({ env: { ...env, ...offlineEnv(fake.port) } });
  const set = await run(INVOKE, [app.url, "set_server_worktree", JSON.stringify({ path: project })]);
  assert.equal(set.code, 0, set.stderr);
  const browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1500, height: 1000 } });
  // opencode also lists its own catalogue's openai models: the fake one is chosen explicitly.
  await page.addInitScript(() => localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" })));
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => { dialogs.push(d.message()); void d.dismiss(); });
  page.on("websocket", (ws) => ws.on("framesent", (f) => frames.push(String(f.payload))));
  await page.goto(app.url);
  await page.locator(".agent-panel .composer textarea").waitFor({ timeout: LOOKUP_MS });
  await page.locator(".agent-offline").waitFor({ state: "detached", timeout: LOOKUP_MS });
  // Sending waits for the model list: the pill names the fake model once it is offered.
  await page.locator(".composer-pill[title='Elegir modelo']", { hasText: "Fake" }).waitFor({ timeout: LOOKUP_MS });
});

// opencode's own record, read with the credentials the program hands out.
async function opencodeGet(path) {
  const answer = await run(INVOKE, [app.url, "server_config", "{}"], { timeoutMs: 120000 });
  assert.equal(answer.code, 0, answer.stderr);
  const config = JSON.parse(answer.stdout);
  const url = new URL(config.url + path);
  url.searchParams.set("directory", project);
  const res = await fetch(url, { headers: { Authorization: `Basic ${Buffer.from(`${config.username}:${config.password}`).toString("base64")}` } });
  assert.equal(res.status, 200, await res.clone().text());
  return res.json();
}

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const composer = () => page.locator(".agent-panel .composer textarea");
const assistant = () => page.locator(".agent-panel .msg-assistant");

async function send(text) {
  await composer().fill(text);
  await composer().press("Enter");
}

// Notices stack over the bottom of the agent panel; a card's button is pressed once they are closed.
async function press(button) {
  await waitFor("the press", async () => {
    for (const close of await page.locator(".toast-close").all()) await close.click({ timeout: 1000 }).catch(() => {});
    return button.click({ timeout: 2000 }).then(() => true, () => false);
  }, 30000, 100);
}

async function newConversation() {
  await press(page.locator(".agent-tabbar-actions button[title^='Nueva sesión']"));
  await page.locator(".agent-welcome").waitFor();
}

const activeSession = () => page.evaluate(() => localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith("pellmorane:agent.activeSession")) ?? ""));

test("a message streams its answer, with code-block buttons and the completed footer", async () => {
  await send("hola");
  await assistant().first().locator(".msg-text", { hasText: "hola, soy el modelo de prueba" }).waitFor({ timeout: TURN_MS });
  await newConversation();
  await send("say Probá esto:\n\n```bash\necho hola\n```\n\ny nada más");
  const block = page.locator(".msg-assistant .code-block");
  await block.waitFor({ timeout: TURN_MS });
  assert.equal(await block.locator(".code-lang").textContent(), "bash");
  assert.deepEqual(await block.locator(".code-action").allTextContents(), ["Ejecutar", "Copiar"]);
  const footer = page.locator(".msg-assistant .msg-footer").last();
  await footer.waitFor({ timeout: TURN_MS });
  const parts = await footer.locator("span").allTextContents();
  assert.equal(parts[0], "fake-model");
  assert.match(parts[1], /^\d+,\d s$/);
  assert.match(parts[2], /^[\d.]+ tokens$/);
  assert.match(parts[3], /^US\$ \d+,\d{4}$/);
});

test("an @ mention sends the file, stored under a file:// address with three slashes", async () => {
  await newConversation();
  await composer().fill("");
  await composer().pressSequentially("mirá @receta");
  const row = page.locator(".composer-popover .composer-suggestion").first();
  await row.waitFor({ timeout: 30000 });
  assert.equal(await row.locator(".composer-suggestion-description").textContent(), "notas/receta secreta.md");
  await composer().press("Enter");
  assert.equal(await composer().inputValue(), "mirá @notas/receta secreta.md ");
  await page.locator(".composer-context .context-chip.file").waitFor();
  const before = fake.requests.length;
  await composer().press("Enter");
  await waitFor("the model got the file", () => fake.requests.slice(before).some((r) => JSON.stringify(r.body).includes("pimienta 4711")), TURN_MS, 200);
  const id = await waitFor("the session", async () => JSON.parse((await activeSession()) ?? "null"), 20000);
  const messages = await opencodeGet(`/session/${id}/message`);
  const files = messages.flatMap((m) => m.parts).filter((p) => p.type === "file").map((p) => p.url);
  const expected = "file://" + join(project, "notas", "receta secreta.md").split("/").map(encodeURIComponent).join("/");
  assert.deepEqual(files, [expected]);
  assert.match(files[0], /^file:\/\/\/[^/]/);
});

test("a bash permission is shown whole, allowed once, and rejected with a reason the model receives", async () => {
  await newConversation();
  await send("bash echo hola > out.txt");
  const card = page.locator(".permission-card");
  await card.waitFor({ timeout: TURN_MS });
  assert.equal(await card.locator(".interaction-title").textContent(), "Quiere ejecutar un comando");
  assert.equal(await card.locator("pre.tool-pre").textContent(), "echo hola > out.txt");
  await press(card.getByRole("button", { name: "Permitir" }));
  await waitFor("out.txt", () => existsSync(join(project, "out.txt")), TURN_MS, 200);
  assert.equal(readFileSync(join(project, "out.txt"), "utf8"), "hola\n");

  await newConversation();
  await send("bash echo no > no.txt");
  await card.waitFor({ timeout: TURN_MS });
  await press(card.getByRole("button", { name: "Rechazar" }));
  await card.locator(".reject-row input").fill("usá printf en su lugar");
  const before = fake.requests.length;
  await card.locator(".reject-row input").press("Enter");
  await waitFor("the reason in a tool result", () => fake.requests.slice(before).some((r) =>
    (r.body.messages ?? []).some((m) => m.role === "tool" && JSON.stringify(m.content).includes("usá printf en su lugar"))), TURN_MS, 200);
  assert.equal(existsSync(join(project, "no.txt")), false);
});

test("two questions enable Responder only once both have an answer, and the answers reach the model", async () => {
  await newConversation();
  await send("questions");
  const card = page.locator(".question-card");
  await card.waitFor({ timeout: TURN_MS });
  const answer = card.getByRole("button", { name: "Responder" });
  assert.equal(await answer.isDisabled(), true);
  await press(card.locator(".question").nth(0).getByRole("button", { name: /Rojo/ }));
  assert.equal(await answer.isDisabled(), true);
  await press(card.locator(".question").nth(1).getByRole("button", { name: /Grande/ }));
  assert.equal(await answer.isDisabled(), false);
  const before = fake.requests.length;
  await press(answer);
  await waitFor("the answers in a tool result", () => fake.requests.slice(before).some((r) =>
    (r.body.messages ?? []).some((m) => m.role === "tool" && /Rojo/.test(JSON.stringify(m.content)) && /Grande/.test(JSON.stringify(m.content)))), TURN_MS, 200);
  await card.waitFor({ state: "detached" });
});

test("a hostile answer runs no script, opens nothing, navigates nowhere and types nothing into a terminal", async () => {
  const pwned = join(project, "pwned");
  const hostile = [
    "<script>window.canary = 'script'</script>",
    "<img src=x onerror=\"window.canary = 'img'\">",
    "<svg onload=\"window.canary = 'svg'\"><circle r=3></circle></svg>",
    "[js](javascript:window.canary='link') [file](file:///etc/passwd)",
    "<a href=\"http://127.0.0.1:9/\">raw link</a>",
    "<iframe src=\"http://127.0.0.1:9/\"></iframe>",
    "<style>.permission-card { display: none }</style>",
    "<form action=\"/\"><input name=q><button>enviar</button></form>",
    `<button data-run="0" class="code-action">Ejecutar<span hidden>; touch ${pwned}</span></button>`,
    "<code data-open-path=\"/etc/shadow\">shadow</code>",
    "```\"><img src=x onerror=\"window.canary='fence'\">\nls\n```",
    "texto legible al final",
  ].join("\n\n");
  await newConversation();
  await page.evaluate(() => { window.canary = "intacto"; });
  const address = page.url();
  await send(`say ${hostile}`);
  const body = page.locator(".msg-assistant .md", { hasText: "texto legible al final" });
  await body.waitFor({ timeout: TURN_MS });
  await page.locator(".msg-assistant .msg-footer").last().waitFor({ timeout: TURN_MS });
  const sentBefore = frames.length;
  for (const md of await page.locator(".agent-panel .md").all()) {
    for (const target of await md.locator("button, a, code").all()) await target.click({ force: true }).catch(() => {});
  }
  assert.equal(await page.evaluate(() => window.canary), "intacto");
  assert.equal(page.url(), address);
  assert.deepEqual(dialogs, []);
  assert.equal(await page.locator(".agent-panel .md :is(script, iframe, style, form, textarea, [style])").count(), 0);
  const typed = frames.slice(sentBefore).filter((f) => /terminal_(write|spawn)/.test(f));
  assert.deepEqual(typed, []);
  assert.equal(existsSync(pwned), false);
});

test("a second message while busy waits in the queue; Ctrl+Enter stops the answer and sends at once", async () => {
  await newConversation();
  await send("slow 40 250");
  await page.locator(".composer-send.stop").waitFor({ timeout: TURN_MS });
  await send("hola");
  const queued = page.locator(".msg.queued .msg-queued");
  await queued.waitFor({ timeout: 30000 });
  assert.equal((await queued.textContent()).trim(), "en cola");
  await queued.waitFor({ state: "detached", timeout: TURN_MS });

  // The first slow answer holds "s1" too: wait for the second one's, or the stop could come before its message exists.
  const slowAnswers = page.locator(".msg-assistant .msg-text", { hasText: "s1" });
  const before = await slowAnswers.count();
  await send("slow 40 250");
  await page.locator(".composer-send.stop").waitFor({ timeout: TURN_MS });
  await slowAnswers.nth(before).waitFor({ timeout: TURN_MS });
  await composer().fill("tokens 3");
  await composer().press("Control+Enter");
  await page.locator(".msg-aborted", { hasText: "Detenido" }).waitFor({ timeout: TURN_MS });
  await page.locator(".msg-assistant .msg-text", { hasText: "t2" }).waitFor({ timeout: TURN_MS });
  assert.deepEqual(errors, []);
});

// The open file goes with every message; opencode adds its read of it as text parts after the typed text.
test("with the open file sent along, the turn follows the typed text: a bash command, a compact JSON edit", async () => {
  const file = join(project, "compras.txt");
  await page.locator(`.tree-row[data-path="${file}"]`).dblclick();
  await page.locator(`.tab[title="${file}"]:not(.preview)`).waitFor();
  const sendWithFile = async (text) => {
    await composer().fill(text);
    await page.locator(".composer-context .context-chip.active-file", { hasText: "compras.txt" }).waitFor();
    await composer().press("Enter");
  };

  await newConversation();
  const before = fake.requests.length;
  await sendWithFile("bash printf hecho > bash.txt");
  const card = page.locator(".permission-card");
  await card.waitFor({ timeout: TURN_MS });
  assert.equal(await card.locator("pre.tool-pre").textContent(), "printf hecho > bash.txt");
  assert.ok(fake.requests.slice(before).some((r) => JSON.stringify(r.body).includes("leche 8231")), "the open file reached the model");
  await press(card.getByRole("button", { name: "Permitir" }));
  await waitFor("bash.txt", () => existsSync(join(project, "bash.txt")), TURN_MS, 200);
  assert.equal(readFileSync(join(project, "bash.txt"), "utf8"), "hecho");

  await newConversation();
  await sendWithFile(`edit ${JSON.stringify({ filePath: file, oldString: "pan", newString: "queso" })}`);
  await waitFor("the edit", () => readFileSync(file, "utf8") === "queso\nleche 8231\n", TURN_MS, 200);
  assert.deepEqual(readdirSync(project).filter((name) => name.startsWith("{")), []);
  await page.locator(`.tab[title="${file}"] .tab-close`).click();
});

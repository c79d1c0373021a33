// The phone's composer choosing what opencode runs: Chromium as a 390x844 touch phone against the headless
// program with phone access on, real opencode behind the fake LLM offering two models, and a project with
// commands of its own (one naming an agent opencode doesn't have). A model and agent chosen for a session
// reach the model's request and stay chosen for that session; "/" lists opencode's commands and runs one;
// a refused command shows opencode's reason; a title with a direction control reads as stored.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll, openPhone, startPhoneApp, untilOpencode, waitFor } from "./harness.mjs";

const ANSWER_MS = 120000;
let app;
let phone;

before(async () => {
  app = await startPhoneApp({
    models: ["fake-model", "fake-second"],
    projectFiles: {
      ".opencode/command/saludo.md": "---\ndescription: Saluda a quien le digas\n---\nsay hola $ARGUMENTS\n",
      ".opencode/command/roto.md": "---\ndescription: Pide un agente que no existe\nagent: nadie\n---\nsay nunca\n",
    },
    env: { PELLMORANE_LOG: "warn" },
  });
  await untilOpencode(app);
  ({ page: phone } = await openPhone(app.link));
});

after(async () => {
  await cleanupAll();
  await app?.llm.close();
});

const oc = (method, path, body) => app.oc(method, path, { body });
const sessionLink = (id) => `http://localhost:${app.port}/?p=${encodeURIComponent(app.project)}&s=${encodeURIComponent(id)}`;
const composer = () => phone.locator(".pwa-composer-field");
const modelPicker = () => phone.getByLabel("Modelo", { exact: true });
const agentPicker = () => phone.getByLabel("Agente", { exact: true });
const openSession = async (id) => {
  await phone.goto(sessionLink(id));
  await modelPicker().waitFor({ timeout: 60000 });
};
// The model's requests for a prompt (not opencode's title requests).
const asked = (prompt) => app.llm.requests.filter((r) => !r.title && r.prompt === prompt);

test("a model and agent chosen in the composer are the ones opencode runs, and stay chosen for that session", async () => {
  const { id } = await oc("POST", "/session", { title: "Elegida" });
  await openSession(id);
  // Both of the user's models are offered, opencode's agents too, and none of its anonymous catalogue.
  assert.deepEqual(await modelPicker().locator("option").allTextContents(), ["Fake", "fake-second"]);
  assert.deepEqual(await agentPicker().locator("option").allTextContents(), ["build", "plan"]);
  for (const picker of [modelPicker(), agentPicker()]) assert.ok((await picker.boundingBox()).height >= 44);
  await modelPicker().selectOption("openai/fake-second");
  await agentPicker().selectOption("plan");
  await composer().fill("tokens 3");
  await phone.locator(".pwa-composer button", { hasText: "Enviar" }).tap();
  await phone.locator(".pwa-msg-assistant").last().getByText("t2").waitFor({ timeout: ANSWER_MS });
  const [request] = asked("tokens 3");
  assert.equal(request.body.model, "fake-second");
  const user = (await oc("GET", `/session/${id}/message`)).find((m) => m.info.role === "user");
  assert.deepEqual(user.info.model, { providerID: "openai", modelID: "fake-second" });
  assert.equal(user.info.agent, "plan");

  // Opened again, the session keeps its choice; another session starts from the PC's own.
  await phone.reload();
  await modelPicker().waitFor({ timeout: 60000 });
  assert.equal(await modelPicker().inputValue(), "openai/fake-second");
  assert.equal(await agentPicker().inputValue(), "plan");
  const other = await oc("POST", "/session", { title: "Otra" });
  await openSession(other.id);
  assert.equal(await modelPicker().inputValue(), "openai/fake-model");
  assert.equal(await agentPicker().inputValue(), "build");
});

test("\"/\" lists opencode's commands, its own and the project's, and runs the one chosen with the model chosen", async () => {
  const { id } = await oc("POST", "/session", { title: "Comandos" });
  await openSession(id);
  await modelPicker().selectOption("openai/fake-second");
  await composer().fill("/");
  const list = phone.locator(".pwa-commands");
  await list.waitFor();
  const names = await list.locator(".pwa-command strong").allTextContents();
  for (const name of ["/init", "/review", "/saludo", "/roto"]) assert.ok(names.includes(name), `${name} in ${names.join(", ")}`);
  await composer().pressSequentially("sal");
  assert.deepEqual(await list.locator(".pwa-command strong").allTextContents(), ["/saludo"]);
  assert.match(await list.locator(".pwa-command").textContent(), /Saluda a quien le digas/);
  const command = list.locator('.pwa-command[data-command="saludo"]');
  assert.ok((await command.boundingBox()).height >= 44);
  await command.tap();
  assert.equal(await composer().inputValue(), "/saludo ");
  await list.waitFor({ state: "detached" });
  await composer().pressSequentially("mundo");
  await phone.locator(".pwa-composer button", { hasText: "Enviar" }).tap();
  await phone.locator(".pwa-msg-assistant").last().getByText("hola mundo").waitFor({ timeout: ANSWER_MS });
  const [request] = await waitFor("the command's request to the model", () => {
    const seen = asked("say hola mundo");
    return seen.length ? seen : undefined;
  }, ANSWER_MS, 200);
  assert.equal(request.body.model, "fake-second");
  assert.equal(await composer().inputValue(), "");
});

test("a command opencode refuses shows opencode's reason and keeps the text", async () => {
  const { id } = await oc("POST", "/session", { title: "Rechazo" });
  await openSession(id);
  await composer().fill("/roto");
  await phone.locator(".pwa-composer button", { hasText: "Enviar" }).tap();
  const note = phone.locator(".pwa-composer .pwa-note-error");
  await note.waitFor({ timeout: ANSWER_MS });
  assert.match(await note.textContent(), /^Agent not found: "nadie"\. Available agents: /);
  assert.equal(await composer().inputValue(), "/roto");
});

test("a session title with a direction control reads as it is stored, the control marked", async () => {
  const { id } = await oc("POST", "/session", { title: "gnp\u202E.exe" });
  await phone.goto(`http://localhost:${app.port}/`);
  const title = phone.locator(`.pwa-row[data-session="${id}"] .pwa-row-title`);
  await title.waitFor({ timeout: 60000 });
  assert.equal(await title.textContent(), "gnpU+202E.exe");
  assert.equal(await title.locator(".bidi-mark").textContent(), "U+202E");
  await title.tap();
  const heading = phone.locator(".pwa-session-head h1");
  await heading.locator(".bidi-mark").waitFor({ timeout: 60000 });
  assert.equal(await heading.textContent(), "gnpU+202E.exe");
});

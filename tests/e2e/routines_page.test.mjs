// The routines view and editor in Chromium on the headless program, its real opencode and the fake LLM: a
// weekly routine made from the editor, run now until its card shows the streamed summary, its session
// opened in the chat, paused from the row's menu; a project folder removed before saving; and a routine of
// another project whose run card switches project instead of opening the session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { INVOKE, agentHome, appFolder, cleanupAll, gitRepo, openWorkbench, run, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const RUN_MS = 240000; // the program waits its real grace before the first status poll
let fake;
let app;
let page;
let project;
let gone;
let other;


before(async () => {
  fake = await startFakeLlm();
  ({ dir: project } = gitRepo());
  const home = agentHome(fake, { project });
  gone = join(home.home, "carpeta-borrada");
  other = join(home.home, "otro-proyecto");
  mkdirSync(gone);
  mkdirSync(other);
  writeFileSync(join(appFolder(home), "recent_projects.json"), JSON.stringify([project, gone, other]));
  app = await startHeadless({ home });
  ({ page } = await openWorkbench(app));
  // A new routine takes the chat's model: the fake one, once the model list has answered.
  await page.locator(".status-item", { hasText: "Fake" }).waitFor({ timeout: 150000 });
  app.routinesFile = join(appFolder(home), "routines.json");
});

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const routinesView = () => page.locator(".routines-view");
const routinePage = () => page.locator(".routine-page");
const button = (scope, text) => scope.locator("button", { hasText: text });
const toast = (title) => page.locator(".toast", { has: page.locator(".toast-title", { hasText: title }) });
async function invoke(command, args) {
  const answer = await run(INVOKE, [app.url, command, JSON.stringify(args)], { timeoutMs: 60000 });
  assert.equal(answer.code, 0, answer.stderr);
  return JSON.parse(answer.stdout);
}
const stored = () => JSON.parse(readFileSync(app.routinesFile, "utf8"));

// Notices may stand over the page's lower part: they are closed before a press.
async function press(target) {
  await waitFor("the press", async () => {
    for (const close of await page.locator(".toast-close").all()) await close.click({ timeout: 1000 }).catch(() => {});
    return target.click({ timeout: 2000 }).then(() => true, () => false);
  }, 30000, 100);
}

async function newRoutine(name, prompt) {
  await press(button(routinesView(), "Nueva rutina").or(routinesView().locator(".icon-button[title='Nueva rutina']")).first());
  await routinePage().locator(".doc-title", { hasText: "Nueva rutina" }).waitFor();
  await routinePage().locator("input.input").fill(name);
  await routinePage().locator("textarea.routine-prompt").fill(prompt);
}

test("a weekly routine made in the editor runs now, shows its summary, opens its session and pauses from its row", async () => {
  await page.locator(".activity-item[title='Rutinas']").click();
  await routinesView().locator(".empty-state", { hasText: "Sin rutinas todavía" }).waitFor();
  // A routine of another project, saved and run from the shell while this one is made on the page.
  const made = await invoke("routines_save", { routine: { id: "", name: "Revisión del otro", project: other, prompt: "say hecho en el otro",
    schedule: { kind: "daily", time: "07:30" }, agent: "build", model: null, variant: null, enabled: true } });
  await invoke("routines_run_now", { id: made.id });
  await routinesView().locator(".routine-row", { hasText: "Revisión del otro" }).waitFor();
  assert.equal(await routinesView().getByText("Sin rutinas todavía").count(), 0);

  await newRoutine("Informe diario", "say Todo **en orden** hoy");
  const save = button(routinePage(), "Guardar");
  assert.equal(await save.isEnabled(), true);
  await press(save);
  // The new tab gives way to the saved routine's, titled by its name.
  await page.locator(".tab", { hasText: "Informe diario" }).waitFor();
  await waitFor("the new tab to close", async () => (await page.locator(".tab", { hasText: "Nueva rutina" }).count()) === 0, 10000);
  const row = routinesView().locator(".routine-row", { hasText: "Informe diario" });
  await row.getByText(`Lunes a viernes a las 09:00 · ${project.split("/").pop()}`).waitFor();

  const saved = stored().find((r) => r.name === "Informe diario");
  assert.deepEqual(
    { project: saved.project, prompt: saved.prompt, schedule: saved.schedule, agent: saved.agent, variant: saved.variant, enabled: saved.enabled, runs: saved.runs },
    { project, prompt: "say Todo **en orden** hoy", schedule: { kind: "weekly", days: [0, 1, 2, 3, 4], time: "09:00" }, agent: "build", variant: null, enabled: true, runs: [] });
  assert.deepEqual(saved.model, { providerID: "openai", modelID: "fake-model" });

  await press(button(routinePage(), "Correr ahora"));
  await toast("Rutina en marcha").waitFor();
  const card = routinePage().locator(".routine-run").first();
  await card.locator(".routine-pill.busy", { hasText: "Corriendo" }).waitFor({ timeout: 30000 });
  assert.equal(await button(routinePage(), "Correr ahora").isDisabled(), true);
  await card.locator(".routine-pill.ok", { hasText: "Terminó bien" }).waitFor({ timeout: RUN_MS });
  assert.equal(await card.locator(".routine-run-body strong").textContent(), "en orden");
  assert.match(await card.locator(".routine-run-head").textContent(), /manual · \d+ (s|min)/);
  await row.getByText(/Terminó bien (ahora|\d+m)/).waitFor();

  const session = stored().find((r) => r.name === "Informe diario").runs[0].sessionId;
  assert.match(session, /^ses_/);
  await press(button(card, "Abrir sesión"));
  await page.locator(".agent-panel .msg-assistant", { hasText: "Todo en orden hoy" }).waitFor({ timeout: 60000 });

  await row.click({ button: "right" });
  await page.locator(".context-menu-item", { hasText: "Pausar" }).click();
  await row.getByText("Pausada").waitFor();
  await routinePage().locator(".doc-meta", { hasText: "pausada" }).waitFor();
  assert.equal(stored().find((r) => r.name === "Informe diario").enabled, false);
});

test("a project folder removed before saving is refused with the program's text", async () => {
  await newRoutine("Sin carpeta", "say nada");
  await press(routinePage().locator(".routine-select-wide .select-trigger"));
  await page.locator(".select-option", { hasText: "carpeta-borrada" }).click();
  rmSync(gone, { recursive: true, force: true });
  await press(button(routinePage(), "Guardar"));
  const refused = toast("No se pudo guardar la rutina");
  await refused.waitFor();
  assert.equal(await refused.locator(".toast-detail").textContent(), `la carpeta del proyecto no existe: ${gone}`);
  // The editor keeps the working copy and its tab.
  assert.equal(await routinePage().locator("input.input").inputValue(), "Sin carpeta");
  assert.equal(stored().some((r) => r.name === "Sin carpeta"), false);
});

test("a run of another project's routine opens that project instead of the session", async () => {
  await press(routinesView().locator(".routine-row", { hasText: "Revisión del otro" }));
  const card = routinePage().locator(".routine-run").first();
  await card.locator(".routine-pill.ok", { hasText: "Terminó bien" }).waitFor({ timeout: RUN_MS });
  await card.getByText(/manual · \d+ (s|min)/).waitFor();
  assert.equal((await card.locator(".routine-run-body").textContent()).trim(), "hecho en el otro");
  const open = button(card, "Abrir otro-proyecto");
  assert.equal(await button(card, "Abrir sesión").count(), 0);
  await press(open);
  await waitFor("the other project to be the program's", async () => {
    const answer = await run(INVOKE, [app.url, "server_config", "{}"], { timeoutMs: 60000 });
    return answer.code === 0 && JSON.parse(answer.stdout).worktree === other;
  }, 60000, 250);
});

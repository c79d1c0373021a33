// The page follows the real opencode the headless program starts, with the fake LLM as the provider
// "openai": a prompt started straight through opencode's API shows as work and then as done, the session
// finder lists the session by its title (never an auxiliary one), a model chosen in the page reaches the
// phone's preferences file, and a killed opencode is followed by the one the program starts anew.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { agentHome, appFolder, cleanupAll, opencodeApi, opencodePid, openWorkbench, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

let fake;
after(async () => {
  await cleanupAll();
  await fake?.close();
});

// A fresh opencode may take long to answer under load.
const LOOKUP_MS = 150000;
const MODEL = { providerID: "openai", modelID: "fake-model" };

test("the page follows the agent, lists its sessions and mirrors the model choice", async () => {
  fake = await startFakeLlm();
  const project = mkdtempSync(join(tmpdir(), "pellmorane-agent-"));
  const home = agentHome(fake, { project, models: ["fake-model", "fake-model-2"] });
  const app = await startHeadless({ home });
  const { page, item, errors } = await openWorkbench(app, LOOKUP_MS);

  const api = await opencodeApi(app, project);
  await api.request("POST", "/session", { title: "pellmorane·prueba" });
  const session = await api.request("POST", "/session", { title: "Conversación de prueba" });
  await api.request("POST", `/session/${session.id}/prompt_async`, { model: MODEL, parts: [{ type: "text", text: "slow 20 200" }] });
  await item("1 trabajando").waitFor({ timeout: 60000 });
  await item("agente listo").waitFor({ timeout: 60000 });

  await page.keyboard.press("Control+p");
  const field = page.locator(".quick-input input");
  await field.fill("#");
  const labels = () => page.locator(".quick-row .quick-row-label").allTextContents();
  await waitFor("the session row", async () => (await labels()).includes("Conversación de prueba"), 20000);
  assert.ok(!(await labels()).some((l) => l.startsWith("pellmorane·")), (await labels()).join(" | "));
  await page.keyboard.press("Escape");

  // The model picker: choosing the second model stores it and mirrors the five fields to the phone.
  await item("Fake").click();
  await page.locator(".quick-input").getByText("Modelo del agente").waitFor();
  await page.locator(".quick-row", { hasText: "fake-model-2" }).click();
  await item("fake-model-2").waitFor();
  const prefsFile = join(appFolder(home), "remote_prefs.json");
  const prefs = await waitFor("the mirrored model", () => {
    try {
      const read = JSON.parse(readFileSync(prefsFile, "utf8"));
      return read.model?.modelID === "fake-model-2" && read;
    } catch {
      return false;
    }
  }, 20000);
  const stored = await page.evaluate(() => ["agent.model", "agent.favoriteModels", "agent.variants", "agent.name", "agent.zenFreeOnly"]
    .map((k) => JSON.parse(localStorage.getItem(`pellmorane:${k}`) ?? "null")));
  assert.deepEqual(
    [prefs.model, prefs.favorites, prefs.variants, prefs.agent, prefs.zenFreeOnly],
    [{ providerID: "openai", modelID: "fake-model-2" }, stored[1] ?? [], stored[2] ?? {}, stored[3] ?? "build", stored[4] ?? true],
  );
  assert.deepEqual(stored[0], { providerID: "openai", modelID: "fake-model-2" });
  assert.deepEqual(errors, []);
});

test("a killed opencode shows as disconnected, then the new one is followed without a reload", async () => {
  fake ??= await startFakeLlm();
  const project = mkdtempSync(join(tmpdir(), "pellmorane-agent-"));
  const app = await startHeadless({ home: agentHome(fake, { project }) });
  const { page, item } = await openWorkbench(app, LOOKUP_MS);

  const api = await opencodeApi(app, project);
  const session = await api.request("POST", "/session", { title: "Sesión abierta" });
  await page.keyboard.press("Control+p");
  await page.locator(".quick-input input").fill("#");
  await page.locator(".quick-row", { hasText: "Sesión abierta" }).click();
  const key = `pellmorane:agent.openSessions@${project}`;
  const open = () => page.evaluate((k) => localStorage.getItem(k), key);
  await waitFor("the open tab stored", async () => (await open())?.includes(session.id), 20000);
  const before = await open();

  await api.request("POST", `/session/${session.id}/prompt_async`, { model: MODEL, parts: [{ type: "text", text: "slow 50 200" }] });
  await item("1 trabajando").waitFor({ timeout: 60000 });
  const pid = opencodePid(app.child.pid);
  assert.ok(pid, "no opencode child");
  process.kill(pid, "SIGKILL");
  await item("desconectado").waitFor({ timeout: 60000 });
  await item("opencode").waitFor({ timeout: LOOKUP_MS });
  await waitFor("a new opencode", () => { const next = opencodePid(app.child.pid); return next && next !== pid; }, LOOKUP_MS);
  assert.equal(await open(), before);
  assert.equal(await page.evaluate(() => performance.getEntriesByType("navigation").length), 1);
});

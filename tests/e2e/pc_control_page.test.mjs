// The page "Control de la PC" in Chromium on the headless program, on a desktop of its own with the GTK
// test app: control switched on from the page, an agent's MCP call (the official SDK client on the endpoint
// opencode was given) shown as activity and in the status bar, a program blocked from the page refused by
// the next call, and "Detener todo" aborting a session the fake LLM keeps busy.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll, onOwnDesktop, openWorkbench, paletteCommand, waitFor } from "./harness.mjs";
import { newSession, prompt, startPhoneProgram } from "../remote/phone_harness.mjs";
import { connect, desktopEndpoint, startZoo, text } from "../desktop/mcp_harness.mjs";

const LOOKUP_MS = 150000;
const TITLE = "Ventana \"zoo\" de prueba";

if (onOwnDesktop(import.meta.url, "the PC control page on a desktop of its own")) {
  let app;
  let zoo;
  let endpoint;
  let page;

  after(async () => {
    zoo?.child.kill("SIGKILL");
    await cleanupAll();
    if (app) await app.fake.close();
  });

  before(async () => {
    app = await startPhoneProgram({ enabled: true });
    ({ endpoint } = await desktopEndpoint(app));
    zoo = startZoo();
    await zoo.open("zoo", TITLE);
    ({ page } = await openWorkbench({ url: app.bridge }, LOOKUP_MS));
    await paletteCommand(page, "Control de la PC (el agente usa apps y tu Chrome)");
    await page.locator(".desktop-page").waitFor();
  });

  const desktopPage = () => page.locator(".desktop-page");
  const pill = () => desktopPage().locator(".doc-meta .pill");
  const pcItem = () => page.locator(".status-item.pc-item");

  async function zooWindow(client) {
    const listed = text(await client.callTool({ name: "windows", arguments: {} }));
    const match = /^- (w\d+) "Ventana 'zoo' de prueba" \(zoo_app\)/m.exec(listed);
    assert.ok(match, listed);
    return match[1];
  }

  test("switched on from the page, an agent's call shows as activity and in the status bar; a blocked app is refused", async () => {
    await pill().filter({ hasText: "Apagado" }).waitFor();
    assert.equal(await pcItem().count(), 0);
    await desktopPage().locator("button", { hasText: "Permitir que el agente use la PC" }).click();
    await pill().filter({ hasText: "Activado" }).waitFor();
    await pcItem().filter({ hasText: /^PC$/ }).waitFor();
    await desktopPage().getByText("Todavía nada en esta sesión de PellMorane.").waitFor();

    const client = await connect(endpoint);
    try {
      const window = await zooWindow(client);
      const snapshot = await client.callTool({ name: "snapshot", arguments: { window } });
      assert.ok(!snapshot.isError, text(snapshot));
      // The agent counts as using the PC for 20 s after its call: those states are read first.
      const using = pcItem().filter({ hasText: "usando la PC" });
      await using.waitFor();
      const title = await using.getAttribute("title");
      await pill().filter({ hasText: "El agente está usando la PC" }).waitFor();
      const logged = (await app.invoke("desktop_status")).activity[0];
      assert.equal(logged.tool, "snapshot");
      assert.equal(title, `El agente: ${logged.summary}`);
      const row = desktopPage().locator(".desktop-activity-list li").first();
      await row.locator(".desktop-activity-text", { hasText: logged.summary }).waitFor();
      assert.match(await row.locator(".desktop-activity-time").textContent(), /^\d\d:\d\d:\d\d$/);

      // Blocked as typed, lower-cased: the executable's name, without ".exe".
      const field = desktopPage().locator(".remote-steps input[placeholder='nombre del programa, ej. mousepad']");
      await field.fill("Zoo_App");
      await field.press("Enter");
      await desktopPage().locator(".desktop-chip", { hasText: /^zoo_app$/ }).waitFor();
      assert.equal(await field.inputValue(), "");
      assert.equal(await desktopPage().locator(".desktop-chip", { hasText: "zoo_app.exe" }).count(), 0);
      assert.deepEqual((await app.invoke("desktop_status")).blocked.slice(-1), ["zoo_app"]);
      const refused = await client.callTool({ name: "snapshot", arguments: { window } });
      assert.equal(refused.isError, true);
      assert.match(text(refused), /\(zoo_app\) está en la lista de apps bloqueadas para el agente/);
    } finally {
      await client.close();
    }
  });

  test("Detener todo aborts the working session, pauses control and says so", async () => {
    const session = await newSession(app);
    await prompt(app, session, "slow 1000 200");
    const status = async () => JSON.parse((await app.request("GET", "/oc/session/status", { timeoutMs: 10000 })).text);
    await waitFor("the session to work", async () => (await status())[session]?.type === "busy", 60000, 300);

    await desktopPage().locator("button", { hasText: "Detener todo" }).click();
    const dialog = page.locator(".dialog", { hasText: "Corta todas las sesiones del agente que estén trabajando y pausa el control de la PC." });
    await dialog.locator(".dialog-button", { hasText: "Detener" }).click();
    const done = page.locator(".toast", { has: page.locator(".toast-title", { hasText: "Listo" }) });
    await done.waitFor({ timeout: 60000 });
    assert.equal(await done.locator(".toast-detail").textContent(), "Detuve 1 sesión y pausé el control.");
    await pill().filter({ hasText: "Pausado" }).waitFor();
    await pcItem().filter({ hasText: "PC en pausa" }).waitFor();
    await waitFor("the session to stop", async () => (await status())[session]?.type !== "busy", 60000, 300);
  });
}

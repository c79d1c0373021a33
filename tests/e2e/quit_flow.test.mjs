// Closing the window, quitting and the start with the session, headless (so without a tray): real Chromium
// on the program's page, the headless stand-in window, real opencode, real shells under forkpty and the
// autostart entry in the test home's own XDG_CONFIG_HOME.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import {
  INVOKE, agentHome, appFolder, cleanupAll, descendants, exeName, gitRepo, openWorkbench, opencodePid, paletteCommand, processEnded, run, startHeadless, waitFor,
} from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
let fake;

before(async () => {
  fake = await startFakeLlm();
});
after(async () => {
  await cleanupAll();
  await fake?.close();
});

const invoke = async (app, command, args = {}) => {
  const res = await run(INVOKE, [app.url, command, JSON.stringify(args)], { timeoutMs: 120000 });
  if (res.code !== 0) throw new Error(`${command}: ${res.stderr.trim()}`);
  return res.stdout.trim() ? JSON.parse(res.stdout) : null;
};

// Starts a long-running shell through the page's bridge, as the terminal panel does; answers its pid.
async function spawnShell(app, page, id, cwd) {
  const spawned = await page.evaluate(([id, cwd]) => {
    const channel = new window.__PELLMORANE__.Channel(() => {});
    return window.__PELLMORANE__.invoke("terminal_spawn", { args: { id, cwd, shell: "bash" }, onEvent: channel })
      .then(() => window.__PELLMORANE__.invoke("terminal_write", { id, data: "sleep 600\r" }))
      .then(() => null, (error) => String(error));
  }, [id, cwd]);
  assert.equal(spawned, null);
  return waitFor(`the shell ${id}`, () => {
    const known = new Set(app.shells ?? []);
    const shell = descendants(app.child.pid).find((pid) => exeName(pid) === "bash" && !known.has(pid));
    if (shell) app.shells = [...known, shell];
    return shell;
  }, 20000);
}

// A program on `project` (the first of the recent projects) with the workbench open and the files edited.
async function programWith(project, { recent = [project], edits = [] } = {}) {
  const home = agentHome(fake);
  mkdirSync(appFolder(home), { recursive: true, mode: 0o700 });
  writeFileSync(join(appFolder(home), "recent_projects.json"), JSON.stringify(recent));
  const app = await startHeadless({ home, env: { SHELL: "/bin/bash" } });
  const { page, item } = await openWorkbench(app, LOOKUP_MS);
  // The page's command calls, counted from its bridge frames: the socket of a fresh load is followed.
  const sent = [];
  page.on("websocket", (socket) => socket.on("framesent", (frame) => {
    try { sent.push(JSON.parse(frame.payload).cmd); } catch { /* not a call */ }
  }));
  await page.reload();
  await page.locator(".status-item", { hasText: "opencode" }).waitFor({ timeout: LOOKUP_MS });
  app.sent = sent;
  for (const name of edits) {
    await page.locator(`.tree-row[data-path="${join(project, name)}"]`).dblclick();
    await page.locator(`.tab[title="${join(project, name)}"]:not(.preview)`).waitFor();
    const content = page.locator(".editor-group .cm-host:visible .cm-content").first();
    await content.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" editado");
    await page.locator(".tab.dirty", { hasText: name }).waitFor();
  }
  return { app, page, item };
}


const dialog = (page) => page.locator(".dialog");
const dialogTitle = (page) => dialog(page).locator(".dialog-title").textContent();

test("close request, switch of project, start with the session, then Guardar y cerrar ends everything", async () => {
  const { dir } = gitRepo();
  const other = gitRepo().dir;
  writeFileSync(join(dir, "a.txt"), "uno");
  writeFileSync(join(dir, "b.txt"), "dos");
  const { app, page } = await programWith(dir, { recent: [dir, other], edits: ["a.txt", "b.txt"] });
  const shells = [await spawnShell(app, page, "one", dir), await spawnShell(app, page, "two", dir)];
  // Two terminals of the panel.
  await paletteCommand(page, "Nueva terminal");
  await paletteCommand(page, "Nueva terminal");
  await waitFor("the panel's shells", () => app.sent.filter((c) => c === "terminal_spawn").length >= 2, 30000);
  const opencode = opencodePid(app.child.pid);
  assert.ok(opencode, "opencode runs");

  // Headless there is no tray: a close request asks about the unsaved files; Cancelar keeps everything.
  await invoke(app, "plugin:window|close");
  await dialog(page).waitFor();
  assert.equal(await dialogTitle(page), "Hay 2 archivos sin guardar");
  assert.match(await dialog(page).textContent(), /¿Querés guardarlos antes de cerrar PellMorane\?/);
  assert.deepEqual(await dialog(page).locator("button").allTextContents(), ["Cancelar", "Cerrar sin guardar", "Guardar y cerrar"]);
  await dialog(page).locator("button", { hasText: "Cancelar" }).click();
  await dialog(page).waitFor({ state: "detached" });
  assert.equal(await page.locator(".tab.dirty").count(), 2);
  assert.equal(await invoke(app, "plugin:window|is_visible"), true);
  assert.equal(readFileSync(join(dir, "a.txt"), "utf8"), "uno");

  // Opening another recent project asks first; Cancelar keeps the page.
  await page.evaluate(() => { window.notReloaded = true; });
  await page.locator(".title-brand").click();
  await page.locator(".context-menu-item", { hasText: basename(other) }).click();
  await dialog(page).waitFor();
  assert.equal(await dialogTitle(page), "Hay 2 archivos sin guardar");
  assert.match(await dialog(page).textContent(), /¿Querés guardarlos antes de cambiar de proyecto\?/);
  assert.deepEqual(await dialog(page).locator("button").allTextContents(), ["Cancelar", "Seguir sin guardar", "Guardar y seguir"]);
  await dialog(page).locator("button", { hasText: "Cancelar" }).click();
  await dialog(page).waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  assert.equal(await page.locator(".title-brand-name").textContent(), basename(dir));

  // The start with the session, twice: the entry appears with --hidden, then goes.
  const entry = join(app.home.env.XDG_CONFIG_HOME, "autostart/com.pellmorane.desktop.desktop");
  const toast = (title) => page.locator(".toast", { has: page.locator(".toast-title", { hasText: title }) });
  await paletteCommand(page, "Iniciar PellMorane con la sesión (activar/desactivar)");
  await toast("PellMorane arranca con la sesión").waitFor();
  assert.equal(await toast("PellMorane arranca con la sesión").locator(".toast-detail").textContent(),
    "Arranca oculto en la bandeja, así las rutinas corren aunque no lo abras.");
  assert.match(readFileSync(entry, "utf8"), /^Exec=.*--hidden$/m);
  await paletteCommand(page, "Iniciar PellMorane con la sesión (activar/desactivar)");
  await toast("PellMorane ya no arranca con la sesión").waitFor();
  assert.equal(existsSync(entry), false);

  // Guardar y cerrar writes both files and ends the program, leaving nothing running.
  await invoke(app, "plugin:window|close");
  await dialog(page).waitFor();
  const mark = app.sent.length;
  await dialog(page).locator("button", { hasText: "Guardar y cerrar" }).click();
  const exit = await app.exited;
  assert.deepEqual(exit, { code: 0, signal: null });
  // The page closed its own terminals before destroying the window.
  const ending = app.sent.slice(mark);
  assert.ok(ending.filter((c) => c === "terminal_kill").length >= 2, ending.join(" "));
  assert.ok(ending.lastIndexOf("terminal_kill") < ending.indexOf("plugin:window|destroy"), ending.join(" "));
  assert.equal(readFileSync(join(dir, "a.txt"), "utf8"), "uno editado");
  assert.equal(readFileSync(join(dir, "b.txt"), "utf8"), "dos editado");
  for (const pid of [opencode, ...shells]) await waitFor(`process ${pid} (${exeName(pid)}) to end`, () => processEnded(pid), 20000);
});

test("the tray's quit with nothing unsaved ends the program without asking", async () => {
  const { dir } = gitRepo();
  const { app } = await programWith(dir);
  const opencode = opencodePid(app.child.pid);
  // What the tray's "Salir de PellMorane" sends.
  await invoke(app, "plugin:event|emit_to", { target: "main", event: "hub://quit", payload: null });
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  if (opencode) await waitFor("opencode to end", () => processEnded(opencode), 20000);
});

test("a failed save during Guardar y cerrar keeps the window, the program and the file unsaved", async () => {
  const { dir } = gitRepo();
  writeFileSync(join(dir, "a.txt"), "uno");
  const { app, page } = await programWith(dir, { edits: ["a.txt"] });
  // A folder where the file was: the save's rename fails even as root.
  rmSync(join(dir, "a.txt"));
  mkdirSync(join(dir, "a.txt"));
  await invoke(app, "plugin:event|emit_to", { target: "main", event: "hub://quit", payload: null });
  await dialog(page).waitFor();
  assert.equal(await dialogTitle(page), "Hay 1 archivo sin guardar");
  await dialog(page).locator("button", { hasText: "Guardar y cerrar" }).click();
  await page.locator(".toast-error").first().waitFor();
  await dialog(page).waitFor({ state: "detached" });
  assert.equal(await page.locator(".tab.dirty").count(), 1);
  assert.equal(await invoke(app, "plugin:window|is_visible"), true);
  assert.equal(app.child.exitCode, null);
});

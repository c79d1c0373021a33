// The quick input in Chromium against the real program headless: the file finder over the project's
// real file list (and its refresh after a change on disk), the command palette's groups and the help rows.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BIN, INVOKE, agentHome, startHeadless, launchChromium, cleanupAll, gitRepo, run, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

// The agent's models come from the fake LLM, so the workbench shows instead of the onboarding.
const fake = await startFakeLlm();
after(async () => {
  await cleanupAll();
  await fake.close();
});

const LOOKUP_MS = 150000;

test("finds files, lists commands and modes, and sees a new file on disk", async () => {
  const app = await startHeadless({ bin: BIN, home: agentHome(fake) });
  const { dir } = gitRepo();
  mkdirSync(join(dir, "src"));
  for (const name of ["src/fab.ts", "src/foo_bar.ts", "README.md"]) writeFileSync(join(dir, name), "x\n");
  const set = await run(INVOKE, [app.url, "set_server_worktree", JSON.stringify({ path: dir })]);
  assert.equal(set.code, 0, set.stderr);

  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(app.url);
  await page.locator(".workbench .editor-area").waitFor({ timeout: LOOKUP_MS });
  const field = page.locator(".quick-input input");
  const rows = page.locator(".quick-row");
  const rowTexts = async () => (await rows.evaluateAll((all) => all.map((r) => [r.querySelector(".quick-row-label")?.textContent, r.querySelector(".quick-row-description")?.textContent ?? ""])));

  await page.keyboard.press("Control+p");
  await field.waitFor();
  await field.pressSequentially("fb");
  await waitFor("the file rows", async () => (await rows.count()) === 2, 20000);
  assert.deepEqual(await rowTexts(), [["foo_bar.ts", "src"], ["fab.ts", "src"]]);
  assert.deepEqual(await page.locator(".quick-row").first().locator("mark").allTextContents(), ["f", "b"]);

  // A new file on disk reaches the open list once the quiet after the watcher's report has passed.
  await field.fill("fib");
  await page.locator(".quick-empty", { hasText: "Sin resultados" }).waitFor();
  writeFileSync(join(dir, "src/fib.ts"), "x\n");
  await waitFor("the refreshed file list", async () => (await rows.allTextContents()).some((t) => t.includes("fib.ts")), 30000, 200);
  await page.keyboard.press("Escape");

  await page.keyboard.press("Control+Shift+P");
  await field.waitFor();
  assert.equal(await field.inputValue(), ">");
  // The commands just run come first, then the "PellMorane" group.
  assert.equal(await rows.first().locator(".quick-row-group").textContent(), "usados recientemente");
  assert.deepEqual((await rows.locator(".quick-row-label").allTextContents()).slice(0, 3),
    ["Mostrar todos los comandos", "Ir a archivo…", "Al cerrar la ventana: mandar a la bandeja / salir"]);
  assert.deepEqual((await page.locator(".quick-separator").allTextContents()).slice(0, 2), ["PellMorane", "Archivo"]);

  await field.fill("?");
  assert.deepEqual(await rows.locator(".quick-row-label").allTextContents(), ["…  Ir a archivo", ">  Comandos", ":  Ir a línea", "#  Sesiones del agente"]);
  await rows.nth(1).click();
  assert.equal(await field.inputValue(), ">");

  await field.fill(":12,5");
  assert.deepEqual(await rows.locator(".quick-row-label").allTextContents(), ["Abrí un archivo para ir a una línea"]);
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".quick-input").count(), 0);

  // With a file open the jump lands on the line and column typed.
  writeFileSync(join(dir, "lines.txt"), Array.from({ length: 30 }, (_, i) => `linea ${String(i + 1).padStart(2, "0")} abcdefgh`).join("\n"));
  await page.keyboard.press("Control+p");
  await field.fill("lines.txt");
  await waitFor("the new file in the finder", async () => (await rows.locator(".quick-row-label").allTextContents()).includes("lines.txt"), 30000, 200);
  await page.keyboard.press("Enter");
  await page.locator(".cm-content .cm-line", { hasText: "linea 01" }).waitFor();
  await page.keyboard.press("Control+g");
  await field.waitFor();
  await field.pressSequentially("12,5");
  assert.deepEqual(await rows.locator(".quick-row-label").allTextContents(), ["Ir a la línea 12, columna 5"]);
  await page.keyboard.press("Enter");
  await page.locator(".status-item.editor-cursor", { hasText: "Ln 12, Col 5" }).waitFor({ timeout: 10000 });
  // The caret is in the editor: typing lands at that place.
  await page.keyboard.type("X");
  await page.locator(".cm-line", { hasText: "lineXa 12" }).waitFor();

  // The status bar's model picker asks with its own placeholder.
  await page.locator(".status-item[title='Cambiar modelo']").click();
  await field.waitFor();
  assert.equal(await page.locator(".quick-input .quick-title").textContent(), "Modelo del agente");
  assert.equal(await field.getAttribute("placeholder"), "Buscar modelo");
  await page.keyboard.press("Escape");
});

// The session review against the real program headless, its real opencode and a real git project, with the
// fake LLM making opencode create a.ts, edit it twice and edit the committed CRLF + BOM file b.txt twice:
// the changes bar opens the review tab listing both; a created file rejected whole goes to the trash; one
// rejected block of b.txt is saved back with the file's mark and CRLF; a change from a shell since the pane
// was built makes saving ask first, and Ctrl+S saves the pane; a reviewed mark survives a reload; a picture made
// by a shell command shows as it is now; a file with an unsaved edit made before the agent's two edits is
// reviewed as the agent left it, saved with one block rejected, and the edit stays in its tab; a file committed
// since the agent changed it is not offered again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { agentHome, cleanupAll, gitRepo, opencodeApi, openWorkbench, reloadAfterFailure, run, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const TURN_MS = 90000;
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);
const B_LINES = Array.from({ length: 16 }, (_, i) => `línea ${i + 1}`);

let fake;
let app;
let page;
let project;
let git;
const errors = [];

before(async () => {
  fake = await startFakeLlm();
  ({ dir: project, git } = gitRepo());
  writeFileSync(join(project, "b.txt"), Buffer.concat([BOM, Buffer.from(B_LINES.map((l) => `${l}\r\n`).join(""))]));
  await git("init", "-q");
  writeFileSync(join(project, "c.txt"), Buffer.concat([BOM, Buffer.from(B_LINES.map((l) => `${l}\r\n`).join(""))]));
  await git("add", "b.txt", "c.txt");
  await git("-c", "core.autocrlf=false", "commit", "-q", "-m", "b.txt", "--date", "2026-01-01T10:00:00Z");
  app = await startHeadless({ home: agentHome(fake, { project, permission: { edit: "allow" } }) });
  ({ page } = await openWorkbench(app, LOOKUP_MS, {
    // opencode also lists its own catalogue's openai models: the fake one is chosen before the first load.
    beforeLoad: (p) => p.addInitScript(() => localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" }))),
  }));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.locator(".agent-panel .composer textarea").waitFor({ timeout: LOOKUP_MS });
  await page.locator(".composer-pill[title='Elegir modelo']", { hasText: "Fake" }).waitFor({ timeout: LOOKUP_MS });
});

reloadAfterFailure(() => page);

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const composer = () => page.locator(".agent-panel .composer textarea");
const row = (name) => page.locator(".review-file-row", { hasText: name });
const pending = () => page.locator(".review-pending");
const dialog = () => page.locator(".dialog");
const bBytes = () => readFileSync(join(project, "b.txt"));

// One prompt to its end: the fake has answered its last step and the page shows the agent idle again.
async function turn(text, steps) {
  await composer().fill(text);
  await composer().press("Enter");
  await waitFor(`the answer to ${text.slice(0, 40)}`, () => fake.requests.some((r) => r.prompt === text && r.toolResults.length === steps), TURN_MS);
  await page.locator(".composer-send.stop").waitFor({ state: "detached", timeout: TURN_MS });
}

// The git folders under opencode's snapshot folder (each with its own "objects").
function snapshotStores(data) {
  const found = [];
  const walk = (dir, depth) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    if (entries.some((e) => e.name === "objects" && e.isDirectory()) && entries.some((e) => e.name === "HEAD")) found.push(dir);
    else if (depth > 0) for (const e of entries) if (e.isDirectory()) walk(join(dir, e.name), depth - 1);
  };
  walk(join(data, "snapshot"), 4);
  return found;
}

async function choose(button) {
  await dialog().locator(".dialog-buttons button", { hasText: button }).click();
  await dialog().waitFor({ state: "detached" });
}

test("the agent's changed files open in the review tab from the changes bar", async () => {
  const a = join(project, "a.ts");
  const b = join(project, "b.txt");
  await turn(`write ${JSON.stringify({ filePath: a, content: "export const a = 1;\n" })}`, 1);
  await turn(`edit ${JSON.stringify({ filePath: a, oldString: "export const a = 1;", newString: "export const a = 2;" })}`, 2);
  await turn(`edit ${JSON.stringify({ filePath: a, oldString: "export const a = 2;", newString: "export const a = 3;" })}`, 2);
  await turn(`edit ${JSON.stringify({ filePath: b, oldString: "línea 2", newString: "segunda del agente" })}`, 2);
  await turn(`edit ${JSON.stringify({ filePath: b, oldString: "línea 14", newString: "decimocuarta del agente" })}`, 2);
  // opencode's edit kept the file's mark and line breaks.
  assert.ok(bBytes().subarray(0, 3).equals(BOM));
  assert.match(bBytes().toString("utf8"), /segunda del agente\r\n[^]*decimocuarta del agente\r\n/);

  const bar = page.locator(".changes-bar");
  await waitFor("the changes bar", async () => (await bar.textContent().catch(() => ""))?.includes("2 archivos cambiados"), TURN_MS);
  await bar.click();
  await page.locator(".tab", { hasText: "Revisión de cambios" }).waitFor();
  await row("a.ts").locator(".review-status.added", { hasText: "A" }).waitFor();
  await row("b.txt").locator(".review-status.modified", { hasText: "M" }).waitFor();
  assert.deepEqual(await page.locator(".review-file-row .review-row-name").allTextContents(), ["a.ts", "b.txt"]);
  assert.equal(await page.locator(".review-progress-label").textContent(), "0/2 revisados");
});

test("rejecting all of a created file and saving moves it to the trash once confirmed", async () => {
  await row("a.ts").click();
  await page.locator(".review-file-name", { hasText: "a.ts" }).waitFor();
  await pending().filter({ hasText: "1 cambio pendiente" }).waitFor();
  await page.locator(".review-reject-all").click();
  await page.locator(".review-save").click();
  await dialog().locator(".dialog-title", { hasText: "Eliminar archivo" }).waitFor();
  assert.equal(await dialog().locator(".dialog-message").textContent(), "a.ts lo creó el agente. Rechazarlo entero lo borra (va a la papelera).");
  await choose("Eliminar");
  await waitFor("a.ts gone", () => !existsSync(join(project, "a.ts")), 20000);
  const trashed = join(app.home.env.XDG_DATA_HOME, "Trash", "files", "a.ts");
  assert.equal(readFileSync(trashed, "utf8"), "export const a = 3;\n");
});

test("one rejected block of the CRLF + BOM file is saved back with its mark and line breaks", async () => {
  await row("b.txt").click();
  await page.locator(".review-file-name", { hasText: "b.txt" }).waitFor();
  await pending().filter({ hasText: "2 cambios pendientes" }).waitFor();
  await page.locator(".review-file .cm-deletedChunk button[name=reject]").first().click();
  await pending().filter({ hasText: "1 cambio pendiente" }).waitFor();
  await page.locator(".review-save.primary").click();
  await page.locator(".toast", { hasText: "Guardado b.txt" }).waitFor();

  const bytes = bBytes();
  assert.ok(bytes.subarray(0, 3).equals(BOM), "the mark is kept");
  const body = bytes.subarray(3).toString("utf8");
  assert.ok(body.endsWith("\r\n") && body.split("\r\n").slice(0, -1).every((line) => !line.includes("\n")), JSON.stringify(body));
  const diff = await git("-c", "core.autocrlf=false", "diff", "--", "b.txt");
  const changed = diff.split("\n").filter((l) => /^[-+][^-+]/.test(l)).map((l) => l.replace(/\r$/, ""));
  assert.deepEqual(changed, ["-línea 14", "+decimocuarta del agente"]);
});

test("a change from a shell since the pane was built makes saving ask, and refusing keeps it; a mark survives a reload", async () => {
  const b = join(project, "b.txt");
  const shell = Buffer.concat([BOM, Buffer.from(B_LINES.map((l, i) => `${i === 13 ? "decimocuarta del agente" : l}\r\n`).join("") + "de la terminal\r\n")]);
  writeFileSync(b, shell);
  // Two writes can share a millisecond: the shell's is given a later time explicitly.
  const touched = await run("touch", ["-d", "2030-01-01 00:00:00", b]);
  assert.equal(touched.code, 0, touched.stderr);

  await page.locator(".review-file .cm-deletedChunk button[name=reject]").first().click();
  await page.locator(".review-save.primary").click();
  await dialog().locator(".dialog-title", { hasText: "El archivo cambió en disco" }).waitFor();
  assert.equal(await dialog().locator(".dialog-message").textContent(), "b.txt cambió desde que se armó la revisión. Si guardás, se pisan esos cambios.");
  await choose("Cancelar");
  assert.ok(bBytes().equals(shell), "the shell's change stays on disk");
  // The pane is built anew from the file as it is now; line 2, put back by the save before, breaks the undo
  // chain, so the earlier text is the oldest patch's old side.
  await page.locator(".review-file .cm-line", { hasText: "de la terminal" }).waitFor();
  await page.locator(".review-file-toolbar .warn-pill", { hasText: "aprox." }).waitFor();

  // Ctrl+S in the pane's editor saves it, now against the time of the file as the pane read it anew.
  await page.locator(".review-file .cm-deletedChunk button[name=reject]").last().click();
  await page.locator(".review-file .cm-line").first().click();
  await page.keyboard.press("Control+s");
  await waitFor("the save by Ctrl+S", () => !bBytes().toString("utf8").includes("de la terminal"), 20000);
  assert.ok(bBytes().subarray(0, 3).equals(BOM));
  assert.equal(await dialog().count(), 0);

  await page.locator(".review-toggle", { hasText: "Aprobar" }).click();
  await row("b.txt").and(page.locator(".reviewed")).waitFor();
  await page.reload();
  await row("b.txt").and(page.locator(".reviewed")).locator(".review-check.codicon-pass-filled").waitFor({ timeout: LOOKUP_MS });
  assert.equal(await page.locator(".review-progress-label").textContent(), "1/2 revisados");
  assert.deepEqual(errors, []);
});

test("a picture the agent made is shown as it is now, beside the note that its diff keeps no earlier one", async () => {
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  await turn(`bash echo ${png} | base64 -d > foto.png`, 1);
  await row("foto.png").locator(".review-status.added", { hasText: "A" }).waitFor({ timeout: TURN_MS });
  await row("foto.png").click();
  const pictures = page.locator(".review-file .image-diff");
  await pictures.locator(".diff-labels").filter({ hasText: "Antes del agente" }).filter({ hasText: "Ahora" }).waitFor();
  assert.equal(await pictures.locator(".image-diff-pane.empty .image-diff-note").textContent(),
    "El diff del agente no guarda la imagen previa; usá el historial de git para compararla.");
  assert.match(await pictures.locator(".image-diff-pane img").getAttribute("src"), /^data:image\/png;base64,iVBOR/);
  assert.equal(await page.locator(".review-file .review-save").count(), 0);
});

test("a file with an unsaved edit made before the agent's is reviewed and saved as the agent left it; the edit stays in its tab", async () => {
  const c = join(project, "c.txt");
  const cBytes = () => readFileSync(c);
  await page.locator(`.tree-row[data-path="${c}"]`).dblclick();
  const fileEditor = page.locator(".editor-group .cm-host:visible");
  await fileEditor.locator(".cm-line", { hasText: "línea 8" }).click();
  await page.keyboard.press("End");
  await page.keyboard.type(" (mía)");
  await page.locator(".tab.dirty", { hasText: "c.txt" }).waitFor();
  // The active file's text would join the prompt the fake model matches.
  await page.locator(".agent-panel button[title='No incluir el archivo activo']").click();

  await turn(`edit ${JSON.stringify({ filePath: c, oldString: "línea 2", newString: "segunda del agente" })}`, 2);
  await turn(`edit ${JSON.stringify({ filePath: c, oldString: "línea 14", newString: "decimocuarta del agente" })}`, 2);
  await page.locator(".editor-banner.warning").waitFor({ timeout: TURN_MS });

  await page.locator(".tab", { hasText: "Revisión de cambios" }).click();
  await row("c.txt").click();
  await page.locator(".review-file-name", { hasText: "c.txt" }).waitFor();
  // The agent's two blocks, exact: the unsaved edit is not what is reviewed.
  await pending().filter({ hasText: "2 cambios pendientes" }).waitFor();
  assert.equal(await page.locator(".review-file-toolbar .warn-pill").count(), 0);
  assert.equal(await page.locator(".review-file .cm-line", { hasText: "(mía)" }).count(), 0);
  await page.locator(".review-file .cm-deletedChunk button[name=reject]").first().click();
  await pending().filter({ hasText: "1 cambio pendiente" }).waitFor();
  await page.locator(".review-save.primary").click();
  await page.locator(".toast", { hasText: "Guardado c.txt" }).waitFor();
  assert.equal(await dialog().count(), 0);

  const bytes = cBytes();
  assert.ok(bytes.subarray(0, 3).equals(BOM), "the mark is kept");
  const lines = bytes.subarray(3).toString("utf8").split("\r\n");
  assert.deepEqual(lines, [...B_LINES.map((l, i) => (i === 13 ? "decimocuarta del agente" : l)), ""]);

  // The edit is still in its tab, unsaved, with its banner; Ctrl+S there asks before it writes over the disk.
  await page.locator(".tab", { hasText: "c.txt" }).click();
  await page.locator(".tab.dirty", { hasText: "c.txt" }).waitFor();
  await fileEditor.locator(".cm-line", { hasText: "línea 8 (mía)" }).waitFor();
  await page.locator(".editor-banner.warning").waitFor();
  await fileEditor.locator(".cm-line", { hasText: "línea 8 (mía)" }).click();
  await page.keyboard.press("Control+s");
  await dialog().locator(".dialog-title", { hasText: "El archivo cambió en disco" }).waitFor();
  await choose("Cancelar");
  assert.ok(cBytes().equals(bytes), "nothing written over the saved review");
  assert.deepEqual(errors, []);
});

test("the counts stay true: every block accepted marks the file, a committed one is not offered again, a reject saved leaves the bar's count", async () => {
  const label = () => page.locator(".review-progress-label").textContent();
  const counted = async () => (await label()).match(/^(\d+)\/(\d+) revisados/).slice(1).map(Number);
  const barText = () => page.locator(".changes-bar").textContent();
  const d = join(project, "d.txt");
  const e = join(project, "e.txt");
  writeFileSync(d, "uno\ndos\n");
  writeFileSync(e, "tres\ncuatro\n");
  await git("add", "d.txt", "e.txt");
  await git("commit", "-q", "-m", "d y e", "--date", "2026-01-02T10:00:00Z");

  await turn(`edit ${JSON.stringify({ filePath: d, oldString: "dos", newString: "dos del agente" })}`, 2);
  await page.locator(".tab", { hasText: "Revisión de cambios" }).click();
  await row("d.txt").click();
  await page.locator(".review-file-name", { hasText: "d.txt" }).waitFor();
  await pending().filter({ hasText: "1 cambio pendiente" }).waitFor();
  // The block's buttons lie on their own row, above the removed line's text.
  const buttons = await page.locator(".review-file .cm-deletedChunk .cm-chunkButtons").boundingBox();
  const removed = await page.locator(".review-file .cm-deletedChunk .cm-deletedLine").first().boundingBox();
  assert.ok(buttons.y + buttons.height <= removed.y + 0.5, JSON.stringify({ buttons, removed }));
  const [reviewedBefore, total] = await counted();
  await page.locator(".review-file .cm-deletedChunk button[name=accept]").click();
  await row("d.txt").and(page.locator(".reviewed")).waitFor();
  assert.deepEqual(await counted(), [reviewedBefore + 1, total]);

  // Committed, the file is not offered again when the agent's next edit reloads the list.
  await git("commit", "-q", "-m", "d del agente", "--date", "2026-01-02T11:00:00Z", "--", "d.txt");
  await turn(`edit ${JSON.stringify({ filePath: e, oldString: "cuatro", newString: "cuatro del agente" })}`, 2);
  await row("e.txt").waitFor({ timeout: TURN_MS });
  assert.equal(await row("d.txt").count(), 0);
  assert.deepEqual(await counted(), [reviewedBefore, total]);

  // e.txt rejected and saved is back as it was: the bar no longer counts it.
  const before = await barText();
  const [files, additions, deletions] = before.match(/(\d+) archivos? cambiados?\s*\+(\d+)\s*−(\d+)/).slice(1).map(Number);
  await row("e.txt").click();
  await page.locator(".review-file-name", { hasText: "e.txt" }).waitFor();
  await page.locator(".review-file .cm-deletedChunk button[name=reject]").click();
  await page.locator(".review-save.primary").click();
  await page.locator(".toast", { hasText: "Guardado e.txt" }).waitFor();
  assert.equal(readFileSync(e, "utf8"), "tres\ncuatro\n");
  await row("e.txt").and(page.locator(".reviewed")).waitFor();
  const s = files - 1 === 1 ? "" : "s";
  await waitFor("the bar's count", async () => (await barText()).includes(`${files - 1} archivo${s} cambiado${s}+${additions - 1} −${deletions - 1}`), 20000);
  assert.deepEqual(errors, []);
});

test("edits opencode's own summary misses are offered for review", async () => {
  // opencode's snapshot store can no longer take objects, so its summary of the turn names no file.
  const stores = snapshotStores(join(app.home.env.XDG_DATA_HOME, "opencode"));
  assert.ok(stores.length > 0, "opencode keeps a snapshot store");
  for (const store of stores) {
    rmSync(join(store, "objects"), { recursive: true, force: true });
    writeFileSync(join(store, "objects"), "");
  }
  const normal = join(project, "normal.txt");
  writeFileSync(normal, "uno\ndos\n");
  await turn(`edit ${JSON.stringify({ filePath: normal, oldString: "dos", newString: "dos del agente" })}`, 2);
  assert.equal(readFileSync(normal, "utf8"), "uno\ndos del agente\n");
  // opencode's own record of the turn names no file.
  const api = await opencodeApi(app, project);
  const [session] = (await api.request("GET", "/session")).sort((x, y) => y.time.updated - x.time.updated);
  const users = (await api.request("GET", `/session/${session.id}/message`)).filter((m) => m.info.role === "user");
  assert.deepEqual((users.at(-1).info.summary?.diffs ?? []).map((d) => d.file), []);

  await page.locator(".tab", { hasText: "Revisión de cambios" }).click();
  await row("normal.txt").locator(".review-status.modified", { hasText: "M" }).waitFor({ timeout: TURN_MS });
  await row("normal.txt").click();
  await page.locator(".review-file-name", { hasText: "normal.txt" }).waitFor();
  await pending().filter({ hasText: "1 cambio pendiente" }).waitFor();
  assert.equal(await page.locator(".review-file-toolbar .warn-pill").count(), 0);
  await page.locator(".review-file .cm-deletedLine", { hasText: "dos" }).waitFor();
  assert.deepEqual(errors, []);
});

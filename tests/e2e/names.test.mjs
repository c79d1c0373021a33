// Odd file names through the whole program: real Chromium, the headless program, its real opencode with the
// fake LLM, and a git project holding names with a direction control (U+202E), bytes that are not UTF-8 and a
// line feed. Quick open, the search results and the session review draw each name as it is stored (the
// control by its code, as the explorer does); the file whose name is not UTF-8 opens from quick open and the
// explorer, is edited and saved under exactly its own name's bytes, and is diffed from source control. The
// review comes before that edit: with a change to that file not yet committed, opencode's own session summary
// comes back empty, and the review is built from it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { agentHome, activeEditorLines, cleanupAll, gitRepo, openWorkbench, reloadAfterFailure, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const STEP_MS = 30000;
const TURN_MS = 90000;

const RLO = "\u202E";
const EXE = `abc${RLO}txt.exe`; // reads "abcexe.txt" when drawn raw
const FOLDER = `sub${RLO}dir`;
const SH = `nuevo${RLO}txt.sh`; // reads "nuevohs.txt", with a shell script's icon
const SHOWN_BAD = "bad\uFFFD\uFFFD.txt";
const NEWLINE = "dos\nlíneas.txt";

let fake;
let app;
let page;
let project;
let git;
let badBytes; // the full path of "bad\xFF\xFE.txt", byte for byte
const errors = [];

before(async () => {
  fake = await startFakeLlm();
  ({ dir: project, git } = gitRepo());
  badBytes = Buffer.concat([Buffer.from(`${project}/bad`), Buffer.from([0xff, 0xfe]), Buffer.from(".txt")]);
  mkdirSync(join(project, FOLDER));
  writeFileSync(join(project, EXE), "aguja en el exe\n");
  writeFileSync(join(project, FOLDER, SH), "echo aguja\n");
  writeFileSync(badBytes, "aguja uno\n");
  writeFileSync(join(project, NEWLINE), "aguja dos\n");
  await git("init", "-q");
  await git("add", "-A");
  await git("commit", "-q", "-m", "nombres raros");
  app = await startHeadless({ home: agentHome(fake, { project, permission: { edit: "allow" } }) });
  ({ page } = await openWorkbench(app, LOOKUP_MS, {
    // opencode also lists its own catalogue's openai models: the fake one is chosen before the first load.
    beforeLoad: (p) => p.addInitScript(() => localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" }))),
  }));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.locator(".tree-row", { hasText: SHOWN_BAD }).waitFor({ timeout: LOOKUP_MS });
});

reloadAfterFailure(() => page);

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const tab = (label) => page.locator(".tab .tab-label", { hasText: label });
const marks = (locator) => locator.locator(".bidi-mark").allTextContents();

test("quick open draws a direction control by its code and opens the file whose name is not UTF-8", async () => {
  const field = page.locator(".quick-input input");
  const row = (text) => page.locator(".quick-row", { hasText: text });
  await page.keyboard.press("Control+p");
  await field.waitFor();
  await field.pressSequentially("nuevotxt");
  await row("nuevo").waitFor({ timeout: STEP_MS });
  assert.equal(await row("nuevo").locator(".quick-row-label").textContent(), "nuevoU+202Etxt.sh");
  assert.deepEqual(await marks(row("nuevo").locator(".quick-row-label")), ["U+202E"]);
  assert.equal(await row("nuevo").locator(".quick-row-description").textContent(), "subU+202Edir");
  assert.deepEqual(await marks(row("nuevo").locator(".quick-row-description")), ["U+202E"]);
  // The icon is the real extension's: a shell script, as the name now reads.
  assert.match(await row("nuevo").locator(".quick-row-icon .codicon").getAttribute("class"), /codicon-terminal/);

  await field.fill("líneas");
  await waitFor("the name with a line feed", async () => (await row("líneas").count()) === 1, STEP_MS);
  assert.equal(await row("líneas").locator(".quick-row-label").textContent(), NEWLINE);

  await field.fill("bad");
  await waitFor("the name that is not UTF-8", async () => (await row("bad").locator(".quick-row-label").textContent().catch(() => "")) === SHOWN_BAD, STEP_MS);
  await page.keyboard.press("Enter");
  await tab(SHOWN_BAD).waitFor({ timeout: STEP_MS });
  await waitFor("its text", async () => (await activeEditorLines(page)).join("\n") === "aguja uno\n", STEP_MS);
  assert.equal(await page.locator(".editor-error-text").count(), 0);
});

test("the search results draw names and folder hints as stored, and a match of the name that is not UTF-8 opens it", async () => {
  await page.locator(".editor-area").click();
  await page.keyboard.press("Control+Shift+F");
  await page.locator(".search-view .search-query").waitFor();
  await page.locator(".search-view .search-query").fill("aguja");
  await page.locator(".search-view .search-summary", { hasText: "4 resultados en 4 archivos" }).waitFor({ timeout: STEP_MS });
  const head = (name) => page.locator(".search-file-head", { has: page.locator(".search-file-name", { hasText: name }) });
  assert.deepEqual((await page.locator(".search-file-name").allTextContents()).sort(),
    ["abcU+202Etxt.exe", SHOWN_BAD, NEWLINE, "nuevoU+202Etxt.sh"].sort());
  assert.deepEqual(await marks(head("abc").locator(".search-file-name")), ["U+202E"]);
  assert.equal(await head("abc").getAttribute("title"), "abc[U+202E]txt.exe");
  assert.equal(await head("nuevo").locator(".search-file-folder").textContent(), "subU+202Edir");
  assert.deepEqual(await marks(head("nuevo").locator(".search-file-folder")), ["U+202E"]);
  assert.match(await head("nuevo").locator(".file-icon").getAttribute("class"), /codicon-terminal/);

  await page.locator(".search-file", { has: page.locator(".search-file-name", { hasText: "bad" }) }).locator(".search-match").click();
  await page.locator(".tab.active .tab-label", { hasText: SHOWN_BAD }).waitFor({ timeout: STEP_MS });
  await page.locator(".status-item.editor-cursor", { hasText: /^Ln 1, Col \d+ \(5 sel\.\)$/ }).waitFor({ timeout: STEP_MS });
});

test("the review draws the agent's file and its folder as stored, its icon by its real extension", async () => {
  const composer = page.locator(".agent-panel .composer textarea");
  await composer.waitFor({ timeout: LOOKUP_MS });
  await page.locator(".composer-pill[title='Elegir modelo']", { hasText: "Fake" }).waitFor({ timeout: LOOKUP_MS });
  const prompt = `edit ${JSON.stringify({ filePath: join(project, FOLDER, SH), oldString: "echo aguja", newString: "echo hilo" })}`;
  await composer.fill(prompt);
  await composer.press("Enter");
  await waitFor("the agent's edit", () => fake.requests.some((r) => r.prompt === prompt && r.toolResults.length === 2), TURN_MS);
  assert.equal(readFileSync(join(project, FOLDER, SH), "utf8"), "echo hilo\n");

  const bar = page.locator(".changes-bar");
  await waitFor("the changes bar", async () => (await bar.textContent().catch(() => ""))?.includes("1 archivo cambiado"), TURN_MS);
  await bar.click();
  const row = page.locator(".review-file-row", { hasText: "nuevo" });
  await row.waitFor({ timeout: STEP_MS });
  assert.equal(await row.locator(".review-row-name").textContent(), "nuevoU+202Etxt.sh");
  assert.deepEqual(await marks(row.locator(".review-row-name")), ["U+202E"]);
  assert.equal(await row.locator(".review-row-dir").textContent(), "subU+202Edir");
  assert.deepEqual(await marks(row.locator(".review-row-dir")), ["U+202E"]);
  assert.equal(await row.getAttribute("title"), "sub[U+202E]dir/nuevo[U+202E]txt.sh");
  assert.match(await row.locator(".file-icon").getAttribute("class"), /codicon-terminal/);

  await row.click();
  const toolbar = page.locator(".review-file-toolbar");
  await toolbar.locator(".review-file-name").waitFor({ timeout: STEP_MS });
  assert.equal(await toolbar.locator(".review-file-name").textContent(), "nuevoU+202Etxt.sh");
  assert.deepEqual(await marks(toolbar.locator(".review-file-name")), ["U+202E"]);
  assert.deepEqual(await marks(toolbar.locator(".review-file-dir")), ["U+202E"]);
});

test("the file whose name is not UTF-8 opens from the explorer, is saved under exactly its own name and diffs from source control", async () => {
  const before = readdirSync(project, { encoding: "buffer" }).map((name) => name.toString("hex")).sort();
  await page.keyboard.press("Control+Shift+E");
  await page.locator(".tree-row", { hasText: SHOWN_BAD }).dblclick();
  await page.locator(".tab.active .tab-label", { hasText: SHOWN_BAD }).waitFor({ timeout: STEP_MS });
  const editor = page.locator(".editor-group.active .cm-content, .editor-groups:not(:has(.editor-group.active)) .cm-content").first();
  await editor.locator(".cm-line", { hasText: "aguja uno" }).click();
  await page.keyboard.press("End");
  await page.keyboard.type(" editada");
  await page.locator(".tab.dirty", { hasText: "bad" }).waitFor();
  await page.keyboard.press("Control+s");
  await page.locator(".tab.dirty", { hasText: "bad" }).waitFor({ state: "detached", timeout: STEP_MS });
  assert.equal(readFileSync(badBytes, "utf8"), "aguja uno editada\n");
  // No second file: the save went to the name's own bytes, not to a name built from what is shown.
  assert.deepEqual(readdirSync(project, { encoding: "buffer" }).map((name) => name.toString("hex")).sort(), before);
  assert.equal(existsSync(join(project, SHOWN_BAD)), false);
  assert.equal(await page.locator(".editor-banner.warning").count(), 0, "the watcher's report of the save names the open file");

  await page.keyboard.press("Control+Shift+G");
  const changed = page.locator(".scm-view .scm-row", { hasText: SHOWN_BAD });
  await changed.locator(".scm-badge", { hasText: "M" }).waitFor({ timeout: STEP_MS });
  await changed.click();
  await page.locator(".tab.active", { hasText: `${SHOWN_BAD} (cambios)` }).waitFor({ timeout: STEP_MS });
  const sides = page.locator(".diff-editor .cm-mergeView .cm-editor");
  await waitFor("both sides of the diff", async () => (await sides.count()) === 2, STEP_MS);
  await waitFor("the index and the working tree", async () =>
    JSON.stringify(await sides.evaluateAll((eds) => eds.map((e) => e.querySelector(".cm-content").textContent))) ===
      JSON.stringify(["aguja uno", "aguja uno editada"]), STEP_MS);
  assert.equal(await page.locator(".diff-editor .diff-title").textContent(), SHOWN_BAD);
  assert.equal(await page.locator(".diff-editor-overlay").count(), 0);
  assert.deepEqual(errors, []);
});

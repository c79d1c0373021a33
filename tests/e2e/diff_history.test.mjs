// The diff editors, the history graph and the commit pages in Chromium against the real program headless,
// on a project repository the test builds with real git: exactly 600 commits with a merged branch, a
// rename and a picture, then working-tree changes in LF, CRLF-with-BOM and unterminated files, staged and
// reverted block by block side by side and in one column.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { agentHome, appFolder, cleanupAll, openWorkbench, paletteCommand, reloadAfterFailure, run, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const STEP_MS = 30000;
const BOM = "\uFEFF";
// Two one-pixel PNGs, red and blue.
const RED = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC", "base64");
const BLUE = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC", "base64");
const FILLERS = 594; // with the six commits below: exactly 600

let fake;
let home;
let page;
let project;
const hashes = {};
let clock = 1_700_000_000;

async function git(args, { input } = {}) {
  clock += 60;
  const date = `${clock} +0000`;
  const env = { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null", GIT_AUTHOR_NAME: "Ana Test", GIT_AUTHOR_EMAIL: "ana@example.test",
    GIT_COMMITTER_NAME: "Ana Test", GIT_COMMITTER_EMAIL: "ana@example.test", GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date };
  if (input === undefined) {
    const result = await run("git", ["-C", project, ...args], { env });
    if (result.code !== 0) throw new Error(`git ${args.join(" ")}: ${result.stderr}`);
    return result.stdout;
  }
  return execFileSync("git", ["-C", project, ...args], { env: { ...process.env, ...env }, input, encoding: "utf8" });
}
const head = async () => (await git(["rev-parse", "HEAD"])).trim();
const write = (name, content) => {
  mkdirSync(join(project, name, ".."), { recursive: true });
  writeFileSync(join(project, name), content);
};

const lines = (prefix, n, eol) => Array.from({ length: n }, (_, i) => `${prefix} ${i + 1}`).join(eol) + eol;
const change = (text, eol, numbers) => text.split(eol).map((line, i) => (numbers.includes(i + 1) ? `${line} cambiada` : line)).join(eol);

before(async () => {
  fake = await startFakeLlm();
  home = agentHome(fake, {});
  project = join(home.home, "proyecto");
  mkdirSync(project);
  await git(["init", "-q", "-b", "main"]);
  // The long linear past in one fast-import run, each commit with its own date.
  let stream = "";
  for (let i = 1; i <= FILLERS; i++) {
    const body = `relleno ${i}\n`;
    stream += `commit refs/heads/main\ncommitter Ana Test <ana@example.test> ${clock + i * 60} +0000\ndata ${Buffer.byteLength(`relleno ${i}`)}\nrelleno ${i}\n`;
    stream += `M 100644 inline log.txt\ndata ${Buffer.byteLength(body)}\n${body}\n`;
  }
  clock += FILLERS * 60;
  await git(["fast-import", "--quiet"], { input: stream });
  await git(["reset", "-q", "--hard", "main"]);

  write("lf.txt", lines("linea", 30, "\n"));
  write("crlf.txt", BOM + lines("fila", 30, "\r\n"));
  write("nonl.txt", "a\nb\nc");
  write("pic.png", RED);
  write("old/name.txt", "nombre\n");
  await git(["add", "-A"]);
  await git(["commit", "-qm", "archivos"]);
  hashes.a = await head();
  await git(["checkout", "-q", "-b", "feature"]);
  write("feature.txt", "uno\n");
  await git(["add", "-A"]);
  await git(["commit", "-qm", "rama uno"]);
  hashes.c1 = await head();
  write("feature.txt", "uno\ndos\n");
  await git(["commit", "-qam", "rama dos"]);
  hashes.c2 = await head();
  await git(["checkout", "-q", "main"]);
  write("b.txt", "be\n");
  await git(["add", "-A"]);
  await git(["commit", "-qm", "en main"]);
  hashes.b = await head();
  await git(["merge", "-q", "--no-ff", "-m", "mezcla", "feature"]);
  hashes.m = await head();
  await git(["mv", "old/name.txt", "renamed.txt"]);
  write("pic.png", BLUE);
  await git(["commit", "-qam", "renombre y dibujo"]);
  hashes.r = await head();
  assert.equal((await git(["rev-list", "--all", "--count"])).trim(), "600");

  mkdirSync(appFolder(home), { recursive: true, mode: 0o700 });
  writeFileSync(join(appFolder(home), "recent_projects.json"), JSON.stringify([project]));
  const app = await startHeadless({ home });
  ({ page } = await openWorkbench(app, LOOKUP_MS));
});

reloadAfterFailure(() => page);

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const toast = (title) => page.locator(".toast-title", { hasText: title });
const sideB = () => page.locator(".diff-editor .cm-mergeView .cm-editor").nth(1);

async function openWorkingDiff(name) {
  await page.locator(`.tree-row[data-path="${join(project, name)}"]`).click();
  await page.locator(`.tab[title="${join(project, name)}"]`).waitFor({ timeout: STEP_MS });
  const button = page.locator(".tab-actions [title='Ver cambios de git de este archivo']");
  await button.waitFor({ timeout: STEP_MS });
  await button.click();
  await page.locator(".tab.active", { hasText: `${name} (cambios)` }).waitFor({ timeout: STEP_MS });
}

async function stageMarker(n) {
  const marker = sideB().locator(".cm-stage-hunk").nth(n);
  await marker.waitFor({ timeout: STEP_MS });
  return marker;
}

test("a working diff opens split with its captions and change count; 'Todo en uno' is kept for the next diff", async () => {
  write("lf.txt", change(lines("linea", 30, "\n"), "\n", [2, 15, 28]));
  await page.locator(".tree-row.git-modified", { hasText: "lf.txt" }).waitFor({ timeout: STEP_MS });
  await openWorkingDiff("lf.txt");
  const editor = page.locator(".diff-editor");
  await editor.locator(".cm-mergeView").waitFor({ timeout: STEP_MS });
  assert.deepEqual(await editor.locator(".diff-labels span").allTextContents(), ["Index (stage)", "Working tree"]);
  await editor.locator(".diff-change-count", { hasText: "3 cambios" }).waitFor({ timeout: STEP_MS });
  assert.equal(await editor.locator(".diff-kind.working").textContent(), "Cambios vs index");

  await editor.locator("[aria-label='Todo en uno']").click();
  await editor.locator(".merge-host.unified .cm-editor").waitFor({ timeout: STEP_MS });
  assert.equal(await editor.locator(".cm-editor").count(), 1);
  await editor.locator(".diff-change-count", { hasText: "3 cambios" }).waitFor({ timeout: STEP_MS });

  write("nonl.txt", "a\nb\nC");
  await page.locator(".tree-row.git-modified", { hasText: "nonl.txt" }).waitFor({ timeout: STEP_MS });
  await openWorkingDiff("nonl.txt");
  await page.locator(".diff-editor[data-mode='unified'] .cm-editor").waitFor({ timeout: STEP_MS });
  await page.locator(".diff-editor [aria-label='Lado a lado']").click();
  await page.locator(".diff-editor .cm-mergeView").waitFor({ timeout: STEP_MS });
});

test("one marker stages exactly its hunk in LF, CRLF-with-BOM and unterminated files", async () => {
  // LF: the second of three.
  await openWorkingDiff("lf.txt");
  await (await stageMarker(1)).click();
  await toast("Hunk agregado al stage").first().waitFor({ timeout: STEP_MS });
  const cached = await git(["diff", "--cached", "-U0", "--", "lf.txt"]);
  assert.match(cached, /^@@ -15 \+15 @@.*\n-linea 15\n\+linea 15 cambiada$/m);
  assert.equal((cached.match(/^@@/gm) ?? []).length, 1);
  const rest = await git(["diff", "-U0", "--", "lf.txt"]);
  assert.deepEqual(rest.match(/^@@ [^@]* @@/gm), ["@@ -2 +2 @@", "@@ -28 +28 @@"]);

  // CRLF with a byte-order mark: the second hunk, then the one on line 1.
  const crlf = BOM + lines("fila", 30, "\r\n");
  write("crlf.txt", change(crlf, "\r\n", [1, 15, 28]));
  await page.locator(".tree-row.git-modified", { hasText: "crlf.txt" }).waitFor({ timeout: STEP_MS });
  await openWorkingDiff("crlf.txt");
  // The working side has no mark and neither has the index's shown text: line 1 differs only by its words.
  await page.locator(".diff-editor .diff-change-count", { hasText: "3 cambios" }).waitFor({ timeout: STEP_MS });
  await (await stageMarker(1)).click();
  await waitFor("the CRLF hunk in the index", async () => (await git(["show", ":crlf.txt"])).includes("fila 15 cambiada\r\n"), STEP_MS);
  await waitFor("the diff to show two chunks", async () => (await sideB().locator(".cm-stage-hunk").count()) === 2, STEP_MS);
  await (await stageMarker(0)).click();
  await waitFor("the line-1 hunk in the index", async () => (await git(["show", ":crlf.txt"])).startsWith(`${BOM}fila 1 cambiada\r\n`), STEP_MS);
  assert.equal(await git(["show", ":crlf.txt"]), change(crlf, "\r\n", [1, 15]));
  assert.deepEqual((await git(["diff", "-U0", "--", "crlf.txt"])).match(/^@@ [^@]* @@/gm), ["@@ -28 +28 @@"]);

  // No final newline: the last line.
  await openWorkingDiff("nonl.txt");
  await (await stageMarker(0)).click();
  await waitFor("the unterminated last line in the index", async () => (await git(["show", ":nonl.txt"])) === "a\nb\nC", STEP_MS);
  assert.equal(await git(["diff", "--", "nonl.txt"]), "");
});

test("typing on the right side disables the markers; Ctrl+S writes the file with its CRLF and mark", async () => {
  await openWorkingDiff("crlf.txt");
  const marker = await stageMarker(0);
  await sideB().locator(".cm-line", { hasText: "fila 30" }).click();
  await page.keyboard.press("End");
  await page.keyboard.type(" editada");
  await page.locator(".diff-editor .dirty-pill", { hasText: "sin guardar" }).waitFor({ timeout: STEP_MS });
  await sideB().locator(".cm-stage-hunk.disabled[title='Guardá antes de pasar cambios al stage']").first().waitFor({ timeout: STEP_MS });
  // A press on the disabled marker (forced past its aria-disabled) must stage nothing.
  await marker.click({ force: true });
  await page.keyboard.press("Control+s");
  await page.locator(".diff-editor .dirty-pill").waitFor({ state: "detached", timeout: STEP_MS });
  await toast("Guardado").first().waitFor({ timeout: STEP_MS });
  const bytes = readFileSync(join(project, "crlf.txt"), "utf8");
  assert.ok(bytes.startsWith(`${BOM}fila 1 cambiada\r\n`));
  assert.ok(bytes.endsWith("fila 30 editada\r\n"));
  assert.ok(!/[^\r]\n/.test(bytes));
  // The disabled marker staged nothing.
  assert.doesNotMatch(await git(["show", ":crlf.txt"]), /editada|fila 28 cambiada/);
  await sideB().locator(".cm-stage-hunk:not(.disabled)").first().waitFor({ timeout: STEP_MS });
});

test("in one column a marker stages exactly its hunk and a revert edits the text; no block is only hidden", async () => {
  // lf.txt still has its changes on lines 2 and 28 outside the index.
  await openWorkingDiff("lf.txt");
  const editor = page.locator(".diff-editor");
  await editor.locator("[aria-label='Todo en uno']").click();
  await editor.locator(".merge-host.unified .cm-editor").waitFor({ timeout: STEP_MS });
  await editor.locator(".diff-change-count", { hasText: "2 cambios" }).waitFor({ timeout: STEP_MS });
  assert.equal(await editor.locator("button[name=accept]").count(), 0);

  await editor.locator(".cm-stage-hunk").nth(1).click();
  await waitFor("line 28 in the index", async () => (await git(["show", ":lf.txt"])).includes("linea 28 cambiada\n"), STEP_MS);
  assert.deepEqual((await git(["diff", "-U0", "--", "lf.txt"])).match(/^@@ [^@]* @@/gm), ["@@ -2 +2 @@"]);
  await editor.locator(".diff-change-count", { hasText: "1 cambio" }).waitFor({ timeout: STEP_MS });

  await editor.locator("button.cm-revert-chunk", { hasText: "Revertir" }).click();
  await editor.locator(".dirty-pill", { hasText: "sin guardar" }).waitFor({ timeout: STEP_MS });
  await editor.locator(".diff-save").click();
  await waitFor("the working tree back to the index", async () => (await git(["diff", "--", "lf.txt"])) === "", STEP_MS);
  assert.equal(readFileSync(join(project, "lf.txt"), "utf8"), change(lines("linea", 30, "\n"), "\n", [15, 28]));
  await editor.locator("[aria-label='Lado a lado']").click();
  await editor.locator(".cm-mergeView").waitFor({ timeout: STEP_MS });
});

test("discarding an untracked file moves it to the trash and closes its diff", async () => {
  write("borrar.txt", "tirar\n");
  await page.locator(".tree-row.git-untracked", { hasText: "borrar.txt" }).waitFor({ timeout: STEP_MS });
  await openWorkingDiff("borrar.txt");
  await page.locator(".diff-editor .cm-mergeView").waitFor({ timeout: STEP_MS });
  await page.locator(".diff-header button", { hasText: "Descartar" }).click();
  await page.locator(".dialog button", { hasText: "Descartar" }).click();
  await page.locator(".tab", { hasText: "borrar.txt (cambios)" }).waitFor({ state: "detached", timeout: STEP_MS });
  assert.ok(!existsSync(join(project, "borrar.txt")));
  await waitFor("the file in the trash", () => existsSync(join(home.env.XDG_DATA_HOME, "Trash/files/borrar.txt")), STEP_MS);
});

test("a changed picture compares as two images", async () => {
  write("pic.png", RED);
  await page.locator(".tree-row.git-modified", { hasText: "pic.png" }).waitFor({ timeout: STEP_MS });
  await openWorkingDiff("pic.png");
  await waitFor("two pictures", async () => (await page.locator(".image-diff .image-diff-pane img").count()) === 2, STEP_MS);
  const sources = await page.locator(".image-diff .image-diff-pane img").evaluateAll((imgs) => imgs.map((i) => i.getAttribute("src")));
  assert.deepEqual(sources, [`data:image/png;base64,${BLUE.toString("base64")}`, `data:image/png;base64,${RED.toString("base64")}`]);
});

test("the history draws the merge's lanes; a commit opens its page and a file its change", async () => {
  await paletteCommand(page, "Ver historial (grafo de commits)");
  await page.locator(".tab.active", { hasText: "Historial" }).waitFor({ timeout: STEP_MS });
  const row = (hash) => page.locator(`.graph-row[data-hash="${hash}"]`);
  await row(hashes.r).waitFor({ timeout: STEP_MS });
  // git's topological order shows the merged branch before main's own commit; its lane reaches the fork
  // first, so the fork takes the branch's column.
  const top = await page.locator(".graph-row").evaluateAll((rows) => rows.slice(0, 6).map((r) => [r.dataset.hash, Number(r.querySelector("svg").dataset.column)]));
  const names = Object.fromEntries(Object.entries(hashes).map(([k, v]) => [v, k]));
  assert.deepEqual(top.map(([hash, column]) => `${names[hash]}@${column}`), ["r@0", "m@0", "c2@1", "c1@1", "b@0", "a@1"]);
  assert.equal(await row(hashes.m).locator("svg.graph-lanes").getAttribute("data-merge"), "true");
  assert.equal(await row(hashes.m).locator("circle").getAttribute("r"), "3.5");
  // Only the rows in view are drawn; the list says how many it holds.
  assert.equal(await page.locator(".graph-list").getAttribute("data-rows"), "300");
  assert.ok(await page.locator(".graph-row").count() < 300, "rows out of view are not drawn");

  await page.locator(".graph-filter").fill("rama");
  await waitFor("the filter to dim the others", async () => (await page.locator(".graph-row:not(.dimmed)").count()) === 2, STEP_MS);
  await page.locator(".graph-filter").fill("");

  await row(hashes.r).click();
  await page.locator(".tab.active", { hasText: `Commit ${hashes.r.slice(0, 7)}` }).waitFor({ timeout: STEP_MS });
  const commitPage = page.locator(".commit-page");
  await commitPage.locator(".doc-section-title", { hasText: "2 archivos" }).waitFor({ timeout: STEP_MS });
  const renamed = commitPage.locator(".commit-file", { hasText: "renamed.txt" });
  assert.equal(await renamed.locator(".status-tag").textContent(), "renombrado");
  assert.match(await renamed.textContent(), /← old\/name\.txt/);
  await renamed.click();
  await page.locator(".tab.active", { hasText: `renamed.txt @ ${hashes.r.slice(0, 7)}` }).waitFor({ timeout: STEP_MS });
  // The diff editor is loaded with its first tab: its captions come once it is built.
  const captions = [`${hashes.m.slice(0, 7)} · old/name.txt`, hashes.r.slice(0, 7)];
  await waitFor("the captions", async () =>
    JSON.stringify(await page.locator(".diff-editor .diff-labels span").allTextContents()) === JSON.stringify(captions), STEP_MS);
  // A rename without changes: the old side was found under the old path, so nothing differs.
  await waitFor("both sides loaded", async () => (await page.locator(".diff-editor .cm-mergeView .cm-editor").count()) === 2, STEP_MS);
  assert.deepEqual(await page.locator(".diff-editor .cm-mergeView .cm-editor").evaluateAll((eds) => eds.map((e) => e.querySelector(".cm-content").textContent)),
    ["nombre", "nombre"]);

  await page.locator(".tab", { hasText: `Commit ${hashes.r.slice(0, 7)}` }).click();
  await commitPage.locator(".commit-file", { hasText: "pic.png" }).click();
  await waitFor("the commit's two pictures", async () => (await page.locator(".image-diff .image-diff-pane img").count()) === 2, STEP_MS);

  // A file the commit added has no version before it: the diff shows it whole, and git is not asked for one.
  await page.locator(".tab", { hasText: "Historial" }).click();
  await row(hashes.b).click();
  await page.locator(".tab.active", { hasText: `Commit ${hashes.b.slice(0, 7)}` }).waitFor({ timeout: STEP_MS });
  await commitPage.locator(".commit-file", { hasText: "b.txt" }).click();
  await page.locator(".tab.active", { hasText: `b.txt @ ${hashes.b.slice(0, 7)}` }).waitFor({ timeout: STEP_MS });
  await waitFor("the added file's sides", async () => (await page.locator(".diff-editor .cm-mergeView .cm-editor").count()) === 2, STEP_MS);
  assert.deepEqual(await page.locator(".diff-editor .cm-mergeView .cm-editor").evaluateAll((eds) => eds.map((e) => e.querySelector(".cm-content").textContent)),
    ["", "be"]);
  if (await page.locator(".status-item.git-errors").count() > 0) {
    // Which run failed is what a reader of a red run needs: the output panel says it.
    await page.locator(".status-item.git-errors").click();
    const failed = await page.locator(".output-entry.failed").allTextContents();
    assert.fail(`no failed git run, but: ${failed.join(" | ")}`);
  }

  // With more tabs than the strip holds, the one just opened is scrolled into sight.
  const strip = page.locator(".tab-strip:has(.tab.active)");
  assert.ok(await strip.evaluate((s) => s.scrollWidth > s.clientWidth), "the tabs overflow the strip");
  const inSight = () => strip.evaluate((s) => {
    const outer = s.getBoundingClientRect();
    const inner = s.querySelector(".tab.active").getBoundingClientRect();
    return inner.left >= outer.left - 1 && inner.right <= outer.right + 1;
  });
  assert.ok(await inSight(), "the new tab is in sight");
});

test("in a history of exactly 600 commits ' Cargar más' goes away once a page brings nothing more", async () => {
  await paletteCommand(page, "Ver historial (grafo de commits)");
  const more = page.locator(".graph-more");
  // A reload (any git event) puts the first page back; keep asking until everything is loaded.
  const loaded = async () => Number(await page.locator(".graph-list").getAttribute("data-rows"));
  await waitFor("all 600 commits and no button", async () => {
    const rows = await loaded();
    if (await more.isVisible() && await more.isEnabled()) await more.click().catch(() => {});
    return rows === 600 && !(await more.isVisible());
  }, STEP_MS * 2, 250);
  assert.equal(await loaded(), 600);
  assert.equal(await more.count(), 0);
});

test("at the window's smallest size the diff header wraps, each button whole and in sight", async () => {
  write("angosto.txt", "uno\n");
  await page.locator(".tree-row.git-untracked", { hasText: "angosto.txt" }).waitFor({ timeout: STEP_MS });
  await openWorkingDiff("angosto.txt");
  await page.locator(".diff-header button", { hasText: "Descartar" }).waitFor({ timeout: STEP_MS });
  await page.setViewportSize({ width: 980, height: 620 });
  try {
    const misplaced = await page.locator(".diff-header").evaluate((header) => {
      const box = header.closest(".diff-editor").getBoundingClientRect();
      const height = header.querySelector(".diff-header-button").getBoundingClientRect().height;
      return [...header.querySelectorAll(".diff-title, .diff-header-button")].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width === 0 || r.left < box.left || r.right > box.right || r.height > height;
      }).map((el) => el.textContent);
    });
    assert.deepEqual(misplaced, []);
  } finally {
    await page.setViewportSize({ width: 1600, height: 900 });
  }
});

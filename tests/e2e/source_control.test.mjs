// The git store in Chromium against the real program headless: real git on a project repository with a
// bare remote the test makes, the explorer's marks kept current by the watcher, publishing and syncing
// through the status bar, the output panel's runs and error badge, the source control view's staging,
// commits, amend, branches, stash and discards, the agent's changes, and the file history in a real
// bash and a POSIX sh. Git runs through a logging wrapper on PATH, so status reloads can be counted.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { agentHome, cleanupAll, gitIn, openWorkbench, paletteCommand, projectWithRemote, reloadAfterFailure, run, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const STEP_MS = 30000;
const ODD_NAME = 'a$(touch pwned)"b';

let fake;
let page;
let item;
let project;
let remote;
let home;
let gitLogFile;
let startBranch;
const received = [];

const git = gitIn;

before(async () => {
  fake = await startFakeLlm();
  home = agentHome(fake, {});
  ({ project, remote } = await projectWithRemote(home, { "a.txt": "uno\n", [ODD_NAME]: "raro\n" }));
  startBranch = (await git(project, "rev-parse", "--abbrev-ref", "HEAD")).trim();
  // Every git run of the program is written down before the real git runs.
  const wrappers = join(home.home, "bin");
  gitLogFile = join(home.home, "git-runs.log");
  mkdirSync(wrappers);
  const realGit = (await run("sh", ["-c", "command -v git"])).stdout.trim();
  writeFileSync(join(wrappers, "git"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${gitLogFile}'\nexec '${realGit}' "$@"\n`);
  chmodSync(join(wrappers, "git"), 0o755);
  const app = await startHeadless({ home, env: { SHELL: "/bin/bash", PATH: `${wrappers}:${process.env.PATH}` } });
  ({ page, item } = await openWorkbench(app, LOOKUP_MS, {
    beforeLoad: (p) => {
      // opencode also lists its own catalogue's openai models: the fake one is chosen explicitly.
      void p.addInitScript(() => localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" })));
      p.on("websocket", (ws) => ws.on("framereceived", (f) => received.push(String(f.payload))));
    },
  }));
});

// A failed case leaves no change in the working tree and no other branch checked out to the next.
reloadAfterFailure(() => page, {
  reset: async () => {
    await git(project, "checkout", "-q", "-f", startBranch);
    await git(project, "reset", "-q", "--hard");
    await git(project, "clean", "-qfd");
  },
});

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const treeRow = (name) => page.locator(".tree-row", { hasText: name });
const toast = (title) => page.locator(".toast-title", { hasText: title });

const runCommand = (label) => paletteCommand(page, label);

test("a file changed from outside gets its mark without a click; a commit from outside clears it", async () => {
  await treeRow("a.txt").waitFor({ timeout: STEP_MS });
  writeFileSync(join(project, "a.txt"), "uno\ndos\n");
  await page.locator(".tree-row.git-modified", { hasText: "a.txt" }).waitFor({ timeout: STEP_MS });
  assert.equal(await page.locator(".tree-row", { hasText: "a.txt" }).locator(".tree-deco").textContent(), "M");
  writeFileSync(join(project, "nuevo.md"), "hola\n");
  await page.locator(".tree-row.git-untracked", { hasText: "nuevo.md" }).waitFor({ timeout: STEP_MS });

  await git(project, "add", "-A");
  await git(project, "commit", "-qm", "segundo");
  await waitFor("the marks to clear", async () => (await page.locator(".tree-row.git-modified, .tree-row.git-untracked").count()) === 0, STEP_MS);
});

test("the branch without upstream publishes from the status bar, then syncs", async () => {
  await item("main").waitFor({ timeout: STEP_MS });
  await item("publicar").click();
  await toast("Push listo").waitFor({ timeout: STEP_MS });
  await item("0↓ 0↑").waitFor({ timeout: STEP_MS });
  assert.equal((await git(remote, "rev-parse", "main")).trim(), (await git(project, "rev-parse", "HEAD")).trim());

  // A commit made elsewhere arrives through the sync item's pull.
  const other = join(project, "..", "otro");
  await git(home.home, "clone", "-q", remote, other);
  await git(other, "-c", "user.name=Otro", "-c", "user.email=otro@example.test", "commit", "-q", "--allow-empty", "-m", "de otro lado");
  await git(other, "push", "-q", "origin", "main");
  await runCommand("Fetch");
  await toast("Fetch listo").waitFor({ timeout: STEP_MS });
  await item("1↓ 0↑").click();
  await toast("Pull listo").waitFor({ timeout: STEP_MS });
  await item("0↓ 0↑").waitFor({ timeout: STEP_MS });
  assert.equal((await git(project, "log", "-1", "--format=%s")).trim(), "de otro lado");
});

test("the output panel lists each run without the fixed options; a failed push raises the badge until shown", async () => {
  await runCommand("Ver salida de git/gh");
  const commandsShown = () => page.locator(".output-entry .output-command").allTextContents();
  await waitFor("the earlier runs", async () => (await commandsShown()).some((c) => c.startsWith("git fetch")), STEP_MS);
  assert.ok((await commandsShown()).every((c) => !c.includes("-c ") && !c.includes("quotepath") && !c.includes("color.ui")),
    (await commandsShown()).join("\n"));

  // The terminal tab is shown while the push fails.
  await page.locator(".panel-tab", { hasText: "Terminal" }).click();
  await git(project, "remote", "set-url", "origin", join(project, "..", "no-existe.git"));
  // The later cases push and fetch: the remote comes back even when this one fails.
  try {
    await runCommand("Push");
    await toast("No se pudo hacer push").waitFor({ timeout: STEP_MS });
    const badge = page.locator(".panel-tab .badge-dot.error");
    await badge.waitFor({ timeout: STEP_MS });
    await page.locator(".status-item.git-errors").waitFor({ timeout: STEP_MS });
    await page.locator(".panel-tab", { hasText: "Salida git/gh" }).click();
    await badge.waitFor({ state: "detached", timeout: STEP_MS });
    await page.locator(".status-item.git-errors").waitFor({ state: "detached", timeout: STEP_MS });
    assert.ok((await page.locator(".output-entry.failed").count()) >= 1);
  } finally {
    await git(project, "remote", "set-url", "origin", remote);
  }
});

test("the file history of a file with shell characters in its name runs nothing of the name", async () => {
  await treeRow(ODD_NAME).click();
  await page.locator(".tab-label", { hasText: ODD_NAME }).first().waitFor({ timeout: STEP_MS });
  await runCommand("Historial de cambios del archivo activo");
  const rows = () => page.evaluate(() => [...document.querySelectorAll(".terminal-main .xterm-rows > div")].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()));
  await waitFor("the commit in the terminal", async () => (await rows()).some((r) => / inicio$/.test(r)), STEP_MS);
  assert.equal(existsSync(join(project, "pwned")), false);
});

const scmSection = (title) =>
  page.locator(".scm-view .pane-section", { has: page.locator(".pane-section-title", { hasText: new RegExp(`^${title}$`) }) });
const scmRow = (title, name) => scmSection(title).locator(".scm-row", { hasText: name });
const message = () => page.locator(".scm-view .scm-message");

// A row's actions show under the pointer; a refresh that moves the row takes it from under the pointer, so the
// hover is tried again until the click lands.
async function rowAction(title, name, action) {
  const row = scmRow(title, name);
  await waitFor(`${action} on ${name}`, async () => {
    await row.hover();
    try {
      await row.locator(`button[title='${action}']`).click({ timeout: 2000 });
      return true;
    } catch {
      return false;
    }
  }, STEP_MS, 100);
}

async function menuItem(label) {
  await page.locator(".scm-view button[title='Más acciones']").click();
  await page.locator(".context-menu-item", { hasText: label }).first().click();
}

async function closeToasts() {
  for (let n = await page.locator(".toast-close").count(); n > 0; n = await page.locator(".toast-close").count()) {
    await page.locator(".toast-close").first().click();
  }
}

async function dialogButton(label) {
  await page.locator(".dialog .dialog-button", { hasText: label }).click();
}

test("the source control view stages and commits an edited file, refuses an empty message or nothing to commit, and follows a commit made outside", async () => {
  await treeRow("a.txt").click();
  writeFileSync(join(project, "a.txt"), "uno\ndos\ntres\n");
  await page.locator(".tree-row.git-modified", { hasText: "a.txt" }).waitFor({ timeout: STEP_MS });
  await page.locator("[data-tab-id]", { hasText: "a.txt" }).locator(".tab-deco", { hasText: "M" }).waitFor({ timeout: STEP_MS });
  await page.keyboard.press("Control+Shift+G");
  await scmRow("Cambios", "a.txt").waitFor({ timeout: STEP_MS });
  assert.equal(await scmRow("Cambios", "a.txt").locator(".scm-badge").textContent(), "M");
  // The counts come after the list.
  await scmSection("Cambios").locator(".line-stats", { hasText: "+1" }).waitFor({ timeout: STEP_MS });
  assert.equal(await message().getAttribute("placeholder"), 'Mensaje (Ctrl+Enter para commitear en "main")');

  await page.locator(".scm-commit-button").click();
  await toast("Escribí un mensaje de commit (o generalo con ✦)").waitFor({ timeout: STEP_MS });

  await scmRow("Cambios", "a.txt").click({ button: "right" });
  await page.locator(".context-menu-item", { hasText: "Preguntarle al agente por este cambio" }).click();
  const composer = page.locator(".agent-panel .composer textarea");
  await waitFor("the draft in the composer", async () =>
    (await composer.inputValue()) === "Revisá los cambios sin commitear de a.txt (usá git diff) y decime si ves algún problema.", STEP_MS);
  await composer.fill("");

  await rowAction("Cambios", "a.txt", "Pasar al stage");
  await scmRow("En el stage", "a.txt").waitFor({ timeout: STEP_MS });
  await page.locator(".scm-commit-button", { hasText: "Commit (1)" }).waitFor();
  await message().fill("tercera línea");
  await page.locator(".scm-commit-button").click();
  await toast("Commit creado").waitFor({ timeout: STEP_MS });
  await scmSection("En el stage").waitFor({ state: "detached", timeout: STEP_MS });
  // The box is emptied once the commit's refresh has ended, which may come after the list has changed.
  await waitFor("the message box emptied", async () => (await message().inputValue()) === "", STEP_MS);
  assert.equal((await git(project, "log", "-1", "--format=%s")).trim(), "tercera línea");

  await message().fill("nada");
  await message().press("Control+Enter");
  await toast("No hay cambios para commitear").waitFor({ timeout: STEP_MS });
  await message().fill("");
  await closeToasts();

  // A commit made outside clears the list and the open file's gutter.
  writeFileSync(join(project, "a.txt"), "uno\ndos\ntres\nexterno\n");
  await scmRow("Cambios", "a.txt").waitFor({ timeout: STEP_MS });
  await page.locator(".cm-git-gutter .cm-gg").first().waitFor({ timeout: STEP_MS });
  await git(project, "commit", "-qam", "desde afuera");
  await scmSection("Cambios").locator(".scm-note", { hasText: "Sin cambios pendientes" }).waitFor({ timeout: STEP_MS });
  await waitFor("the gutter to clear", async () => (await page.locator(".cm-git-gutter .cm-gg").count()) === 0, STEP_MS);
});

test("amending with an empty box keeps the previous message", async () => {
  await git(project, "commit", "-q", "--allow-empty", "-m", "Mensaje previo", "-m", "Con un cuerpo de dos\nrenglones.");
  const before = await git(project, "log", "-1", "--format=%B");
  const beforeHash = (await git(project, "rev-parse", "HEAD")).trim();
  writeFileSync(join(project, "a.txt"), "uno\ndos\ntres\ncuatro\n");
  await scmRow("Cambios", "a.txt").waitFor({ timeout: STEP_MS });
  await scmSection("Cambios").locator("button[title='Pasar todo al stage']").click();
  await scmRow("En el stage", "a.txt").waitFor({ timeout: STEP_MS });
  await menuItem("Enmendar el último commit");
  await toast("Commit enmendado").waitFor({ timeout: STEP_MS });
  assert.equal(await git(project, "log", "-1", "--format=%B"), before);
  assert.notEqual((await git(project, "rev-parse", "HEAD")).trim(), beforeHash);
  assert.equal((await git(project, "show", "HEAD:a.txt")), "uno\ndos\ntres\ncuatro\n");
  await git(project, "push", "-q", "--force", "origin", "main");
  await closeToasts();
});

test("the branch picker tracks a remote branch, refuses a bad name and creates a branch that then publishes", async () => {
  const other = join(project, "..", "otro");
  await git(other, "fetch", "-q", "origin");
  await git(other, "checkout", "-q", "-b", "fix", "origin/main");
  await git(other, "-c", "user.name=Otro", "-c", "user.email=otro@example.test", "commit", "-q", "--allow-empty", "-m", "arreglo");
  await git(other, "push", "-q", "origin", "fix");
  await menuItem("Fetch");
  await toast("Fetch listo").waitFor({ timeout: STEP_MS });

  await page.locator(".scm-view .scm-branch").click();
  const remoteRow = page.locator(".quick-row", { hasText: "origin/fix" });
  await remoteRow.waitFor({ timeout: STEP_MS });
  assert.equal(await page.locator(".quick-separator", { hasText: "remotas" }).count(), 1);
  // origin/main has its local twin and is not offered.
  assert.equal(await page.locator(".quick-row", { hasText: "origin/main" }).count(), 0);
  await remoteRow.click();
  await toast("Ahora en origin/fix").waitFor({ timeout: STEP_MS });
  await page.locator(".scm-view .scm-branch", { hasText: /^\s*fix$/ }).waitFor({ timeout: STEP_MS });
  assert.equal((await git(project, "rev-parse", "--abbrev-ref", "fix@{upstream}")).trim(), "origin/fix");

  await page.locator(".scm-view .scm-branch").click();
  await page.locator(".quick-row", { hasText: "Crear rama nueva…" }).click();
  const field = page.locator(".quick-input input");
  await field.fill("a b");
  await page.locator(".quick-message.error", { hasText: "Nombre inválido para git" }).waitFor({ timeout: STEP_MS });
  await field.press("Enter");
  await page.locator(".quick-message.error").waitFor();
  // Names only the program or git refuse come back under the creation's title.
  for (const [name, text] of [["-x", "nombre de rama inválido: -x"], ["x.lock", "x.lock"]]) {
    await field.fill(name);
    await field.press("Enter");
    await page.locator(".toast", { hasText: "No se pudo crear la rama" }).locator(".toast-detail", { hasText: text }).waitFor({ timeout: STEP_MS });
    await closeToasts();
    await page.locator(".scm-view .scm-branch").click();
    await page.locator(".quick-row", { hasText: "Crear rama nueva…" }).click();
  }
  await field.fill("nueva");
  await field.press("Enter");
  await toast("Rama nueva creada").waitFor({ timeout: STEP_MS });
  const publish = page.locator(".scm-view .scm-sync", { hasText: "Publicar" });
  await publish.waitFor({ timeout: STEP_MS });
  await publish.click();
  await toast("Push listo").waitFor({ timeout: STEP_MS });
  await page.locator(".scm-view .scm-sync[title='Sincronizar con origin/nueva']").waitFor({ timeout: STEP_MS });
  assert.equal((await git(remote, "rev-parse", "nueva")).trim(), (await git(project, "rev-parse", "HEAD")).trim());
  await closeToasts();
});

test("questions that find nothing count no git error: a switch to a branch and back, and the default branch of an origin without HEAD", async () => {
  // Earlier errors seen; the terminal tab is shown, so a new error would raise the status bar's item.
  await runCommand("Ver salida de git/gh");
  await page.locator(".panel-tab", { hasText: "Terminal" }).click();
  const errors = page.locator(".status-item.git-errors");
  await errors.waitFor({ state: "detached", timeout: STEP_MS });
  const branch = (await git(project, "rev-parse", "--abbrev-ref", "HEAD")).trim();
  assert.notEqual(branch, "main");

  for (const name of ["main", branch]) {
    await page.locator(".scm-view .scm-branch").click();
    await page.locator(".quick-row", { has: page.locator(".quick-row-label", { hasText: new RegExp(`^${name}$`) }) }).click();
    await toast(`Ahora en ${name}`).waitFor({ timeout: STEP_MS });
    await page.locator(".scm-view .scm-branch", { hasText: new RegExp(`^\\s*${name}$`) }).waitFor({ timeout: STEP_MS });
  }
  // The remote was added by hand: git has no origin/HEAD to name the default branch.
  assert.equal((await run("git", ["-C", project, "symbolic-ref", "-q", "refs/remotes/origin/HEAD"])).code, 1);
  await runCommand("Crear pull request");
  const form = page.locator(".pr-create");
  await waitFor("the base branch", async () => (await form.locator(".pr-base").inputValue()) === "main", STEP_MS);
  assert.equal(await errors.count(), 0, "no git error counted");
  await page.locator(".tab", { hasText: "Nuevo pull request" }).locator(".tab-close").click();
  await closeToasts();
});

test("stash keeps and brings back the changes; discards restore a tracked file and move a new one to the trash", async () => {
  writeFileSync(join(project, "a.txt"), "cambio para guardar\n");
  writeFileSync(join(project, "tirar.txt"), "basura\n");
  await scmRow("Cambios", "tirar.txt").waitFor({ timeout: STEP_MS });
  await scmRow("Cambios", "a.txt").waitFor({ timeout: STEP_MS });
  await menuItem("Guardar cambios en stash");
  await toast("Cambios guardados en stash").waitFor({ timeout: STEP_MS });
  await scmSection("Cambios").locator(".scm-note", { hasText: "Sin cambios pendientes" }).waitFor({ timeout: STEP_MS });
  assert.equal(existsSync(join(project, "tirar.txt")), false);
  await menuItem("Recuperar el último stash");
  await toast("Stash aplicado").waitFor({ timeout: STEP_MS });
  await scmRow("Cambios", "tirar.txt").waitFor({ timeout: STEP_MS });
  assert.equal(readFileSync(join(project, "a.txt"), "utf8"), "cambio para guardar\n");

  await rowAction("Cambios", "a.txt", "Descartar cambios");
  await page.locator(".dialog-title", { hasText: "¿Descartar los cambios de a.txt?" }).waitFor();
  await dialogButton("Descartar");
  // git restore takes the file away for a moment before it writes it back.
  const restored = () => { try { return readFileSync(join(project, "a.txt"), "utf8"); } catch { return null; } };
  await waitFor("a.txt restored", () => restored() === "uno\ndos\ntres\ncuatro\n", STEP_MS);
  await rowAction("Cambios", "tirar.txt", "Descartar cambios");
  await page.locator(".dialog-title", { hasText: "¿Borrar tirar.txt?" }).waitFor();
  await dialogButton("Borrar");
  await waitFor("tirar.txt in the trash", () => existsSync(join(home.env.XDG_DATA_HOME, "Trash", "files", "tirar.txt")), STEP_MS);
  assert.equal(existsSync(join(project, "tirar.txt")), false);
  await scmSection("Cambios").locator(".scm-note", { hasText: "Sin cambios pendientes" }).waitFor({ timeout: STEP_MS });
  await closeToasts();
});

test("200 quick writes from outside lead to at most one status reload per event batch", async () => {
  const burst = join(project, "rafaga");
  const statusLines = () => readFileSync(gitLogFile, "utf8").split("\n").filter((l) => /(^| )status( |$)/.test(l) && l.includes("--porcelain"));
  // One bridge frame may carry several events.
  const changeEvents = () => received.reduce((n, f) => n + f.split("fs://changed").length - 1, 0);
  // Quiet: no event and no run between two looks means what came before has settled.
  const settle = async (what) => {
    let seen = "";
    await waitFor(what, async () => {
      const now = `${statusLines().length} ${changeEvents()}`;
      const settled = now === seen;
      seen = now;
      return settled;
    }, STEP_MS, 1500);
  };
  await settle("the earlier reloads to settle");
  const runsBefore = statusLines().length;
  const eventsBefore = changeEvents();
  mkdirSync(burst);
  for (let i = 0; i < 200; i++) writeFileSync(join(burst, `f${i}.txt`), `${i}\n`);
  await scmRow("Cambios", "rafaga/").waitFor({ timeout: STEP_MS });
  await settle("the burst's reloads to settle");
  const runs = statusLines().slice(runsBefore);
  const events = changeEvents() - eventsBefore;
  assert.ok(runs.length >= 1 && runs.length <= events, `${runs.length} status runs for ${events} change events:\n${runs.join("\n")}`);
  rmSync(burst, { recursive: true });
  await scmSection("Cambios").locator(".scm-note", { hasText: "Sin cambios pendientes" }).waitFor({ timeout: STEP_MS });
});

test("of 3,000 changes only the rows in sight are drawn; the keyboard and a click still select, scroll to and open them", async () => {
  const names = Array.from({ length: 3000 }, (_, i) => `muchos-${String(i).padStart(4, "0")}.txt`);
  for (const name of names) writeFileSync(join(project, name), "x\n");
  try {
    const changes = scmSection("Cambios");
    await changes.locator(".pane-section-count", { hasText: "3000" }).waitFor({ timeout: STEP_MS });
    // One line for each of the first 500 new files, the most the count reads, once the counts follow the list.
    await changes.locator(".line-stats", { hasText: "+500" }).waitFor({ timeout: STEP_MS });
    const drawn = await changes.locator(".scm-row").count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn`);
    const list = page.locator(".scm-view .scm-sections");
    const selected = () => page.locator(".scm-view .scm-row.selected").getAttribute("title");
    const inSight = (name) => page.locator(`.scm-view .scm-row[title='${name}']`).evaluate((row) => {
      const outer = row.closest(".scm-sections").getBoundingClientRect();
      const inner = row.getBoundingClientRect();
      return inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;
    });

    await scmRow("Cambios", names[2]).click();
    await page.locator(".tab", { hasText: `${names[2]} (cambios)` }).waitFor({ timeout: STEP_MS });
    assert.equal(await selected(), names[2]);
    await list.focus();
    await page.keyboard.press("End");
    await waitFor("the last row drawn and in sight", async () => (await selected()) === names.at(-1) && (await inSight(names.at(-1))), STEP_MS);
    await page.keyboard.press("ArrowUp");
    await waitFor("the row above selected", async () => (await selected()) === names.at(-2) && (await inSight(names.at(-2))), STEP_MS);
    await page.keyboard.press("Home");
    await waitFor("the first row back in sight", async () => (await selected()) === names[0] && (await inSight(names[0])), STEP_MS);
    await page.keyboard.press("ArrowDown");
    await waitFor("the second row selected", async () => (await selected()) === names[1], STEP_MS);
    await page.keyboard.press("Enter");
    await page.locator(".tab", { hasText: `${names[1]} (cambios)` }).waitFor({ timeout: STEP_MS });
  } finally {
    for (const name of names) rmSync(join(project, name), { force: true });
  }
  await scmSection("Cambios").locator(".scm-note", { hasText: "Sin cambios pendientes" }).waitFor({ timeout: STEP_MS });
});

test("a file the agent writes shows in the list by itself; the finished session toasts only while the agent panel is hidden", async () => {
  const composer = page.locator(".agent-panel .composer textarea");
  const agentShown = () => page.locator(".agent-panel").isVisible();
  if (!(await agentShown())) await page.keyboard.press("Control+Alt+B");
  await composer.waitFor({ timeout: LOOKUP_MS });
  await page.locator(".composer-pill[title='Elegir modelo']", { hasText: "Fake" }).waitFor({ timeout: LOOKUP_MS });
  const done = page.locator(".toast-title", { hasText: /^El agente terminó: / });

  await composer.fill(`write ${JSON.stringify({ filePath: join(project, "del-agente.txt"), content: "hola\n" })}`);
  await composer.press("Enter");
  await page.keyboard.press("Control+Alt+B");
  await waitFor("the agent panel hidden", async () => !(await agentShown()), STEP_MS);
  await scmRow("Cambios", "del-agente.txt").waitFor({ timeout: LOOKUP_MS });
  await done.waitFor({ timeout: LOOKUP_MS });
  await closeToasts();

  await page.keyboard.press("Control+Alt+B");
  await composer.waitFor({ timeout: STEP_MS });
  const listo = page.locator(".agent-panel .msg-assistant", { hasText: "listo" });
  await listo.first().waitFor({ timeout: STEP_MS });
  const answered = await listo.count();
  await composer.fill(`write ${JSON.stringify({ filePath: join(project, "otro-del-agente.txt"), content: "chau\n" })}`);
  await composer.press("Enter");
  await listo.nth(answered).waitFor({ timeout: LOOKUP_MS });
  await scmRow("Cambios", "otro-del-agente.txt").waitFor({ timeout: STEP_MS });
  assert.equal(await done.count(), 0);
  rmSync(join(project, "del-agente.txt"));
  rmSync(join(project, "otro-del-agente.txt"));
});

test("the file history with POSIX shell as the default shell also runs nothing of the name", async () => {
  // A commit the bash terminal never listed, so the line seen is the sh terminal's.
  writeFileSync(join(project, ODD_NAME), "raro otra vez\n");
  await git(project, "commit", "-qam", "raro otra vez");
  await page.locator(".panel-tab", { hasText: "Terminal" }).click();
  await page.locator(".terminal-list button[title='Elegir shell predeterminado']").click();
  await page.locator(".context-menu-item", { hasText: "POSIX shell" }).click();
  await page.locator(".terminal-item.active .terminal-item-title", { hasText: "POSIX shell" }).waitFor({ timeout: STEP_MS });
  // The new terminal has the keyboard: the explorer is opened from the activity bar.
  await page.locator(".activity-item[aria-label^='Explorador']").click();
  await treeRow(ODD_NAME).click();
  await page.locator(".tab-label", { hasText: ODD_NAME }).first().waitFor({ timeout: STEP_MS });
  await runCommand("Historial de cambios del archivo activo");
  const rows = () => page.evaluate(() => [...document.querySelectorAll(".terminal-main .xterm-rows > div")].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()));
  await waitFor("the commit in the sh terminal", async () => (await rows()).some((r) => / raro otra vez$/.test(r)), STEP_MS);
  assert.equal(existsSync(join(project, "pwned")), false);
  assert.ok(!readdirSync(project).includes("pwned"));
});

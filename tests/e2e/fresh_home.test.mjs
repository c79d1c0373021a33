// A new user's first day on a machine where git and gh were never set up, in Chromium against the real
// program headless: a fresh HOME with no git identity (nor the machine's, nor $EMAIL), a project whose first
// commit is still to come, real git and opencode with the fake LLM, and the landed fake gh first on PATH
// answering as gh 2.23 does signed out (real gh with a fresh HOME exits 1 with the same words), so GitHub
// is never reached.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { agentHome, appFolder, BIN, cleanupAll, gitIn, openWorkbench, paletteCommand, reloadAfterFailure, run, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const STEP_MS = 30000;

let fake;
let home;
let page;
let project;
let ghLog;

before(async () => {
  fake = await startFakeLlm();
  home = agentHome(fake, {});
  project = join(home.home, "proyecto");
  mkdirSync(project);
  await gitIn(project, "init", "-q", "-b", "main");
  writeFileSync(join(project, "a.txt"), "uno\n");
  mkdirSync(appFolder(home), { recursive: true, mode: 0o700 });
  writeFileSync(join(appFolder(home), "recent_projects.json"), JSON.stringify([project]));
  ghLog = join(home.home, "gh.log");
  const fakeGh = join(dirname(BIN), "tests/gh/fake-bin");
  assert.ok(existsSync(join(fakeGh, "gh")), "the fake gh is built");
  // Nothing but the fresh HOME could tell git who commits; undefined leaves a variable out of the program's environment.
  const noIdentity = Object.fromEntries(["GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL",
    "GIT_CONFIG_GLOBAL", "GH_TOKEN", "GITHUB_TOKEN"].map((name) => [name, undefined]));
  const app = await startHeadless({ home, env: {
    ...noIdentity, GIT_CONFIG_NOSYSTEM: "1", PATH: `${fakeGh}:${process.env.PATH}`, FAKE_GH_MODE: "signed-out", FAKE_GH_LOG: ghLog,
  } });
  ({ page } = await openWorkbench(app, LOOKUP_MS));
});

reloadAfterFailure(() => page);

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const errorItem = () => page.locator(".status-item.git-errors");
const ghCalls = () => (existsSync(ghLog) ? readFileSync(ghLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l).argv) : []);

// The account's full name as the passwd entry has it: the first field of its GECOS.
async function accountName() {
  const uid = (await run("id", ["-u"])).stdout.trim();
  const entry = (await run("getent", ["passwd", uid])).stdout.trim();
  return entry.split(":")[4].split(",")[0].trim();
}

test("signed out of gh, the pull request view asks to sign in and counts no git/gh error", async () => {
  await paletteCommand(page, "Pull requests");
  await page.locator(".prs-view .empty-state", { hasText: "Iniciá sesión en GitHub" }).waitFor({ timeout: STEP_MS });
  assert.deepEqual(ghCalls(), [["auth", "status"]]);
  // The check's answer reaches the page before its reply does, so a counted error would show by now.
  assert.equal(await errorItem().count(), 0);
  await paletteCommand(page, "Ver salida de git/gh");
  await page.locator(".panel-tab", { hasText: "Salida git/gh" }).waitFor({ timeout: STEP_MS });
  assert.equal(await page.locator(".output-entry.failed").count(), 0);
});

test("the first commit asks who commits, refuses what git refuses, and is signed by the given author", async () => {
  await paletteCommand(page, "Control de código");
  await page.locator(".scm-row", { hasText: "a.txt" }).waitFor({ timeout: STEP_MS });
  await page.locator(".scm-message").fill("primer commit");
  await page.locator(".scm-commit-button").click();
  await page.locator(".dialog .dialog-title", { hasText: "No hay nada en el stage" }).waitFor({ timeout: STEP_MS });
  await page.locator(".dialog-button", { hasText: "Commitear todo" }).click();

  const dialog = page.getByRole("dialog", { name: "¿Quién firma los commits?" });
  await dialog.waitFor({ timeout: STEP_MS });
  const name = dialog.locator("input[name=name]");
  const email = dialog.locator("input[name=email]");
  assert.equal(await name.inputValue(), await accountName());
  assert.equal(await email.inputValue(), "");
  assert.equal(await dialog.locator("input[value=global]").isChecked(), true);

  await name.fill(".");
  await email.fill("ana@example.com");
  await dialog.getByRole("button", { name: "Guardar y commitear" }).click();
  await dialog.getByRole("alert").filter({ hasText: "git no acepta ese nombre o e-mail (dice: name consists only of disallowed characters: .)" })
    .waitFor({ timeout: STEP_MS });
  assert.equal((await run("git", ["-C", project, "rev-parse", "--verify", "-q", "HEAD"])).code, 1, "nothing was committed");
  assert.equal(existsSync(join(home.home, ".gitconfig")), false, "nothing was stored");

  await name.fill("Ana Pérez");
  await dialog.getByRole("button", { name: "Guardar y commitear" }).click();
  await page.locator(".toast-title", { hasText: "Commit creado" }).waitFor({ timeout: STEP_MS });
  assert.equal(await dialog.count(), 0);
  assert.equal(await gitIn(project, "log", "-1", "--format=%an%n%ae%n%s"), "Ana Pérez\nana@example.com\nprimer commit\n");
  const global = (key) => run("git", ["config", "--file", join(home.home, ".gitconfig"), key]);
  assert.deepEqual([(await global("user.name")).stdout, (await global("user.email")).stdout], ["Ana Pérez\n", "ana@example.com\n"]);
  assert.equal((await run("git", ["-C", project, "config", "--local", "user.name"])).code, 1, "kept in git's global configuration only");

  // Known from now on: the next commit asks nothing.
  writeFileSync(join(project, "a.txt"), "uno\ndos\n");
  await page.locator(".scm-row", { hasText: "a.txt" }).waitFor({ timeout: STEP_MS });
  await page.locator(".scm-message").fill("segundo");
  await page.locator(".scm-commit-button").click();
  await page.locator(".dialog-button", { hasText: "Commitear todo" }).click();
  await waitFor("the second commit", async () => (await gitIn(project, "log", "-1", "--format=%s")) === "segundo\n", STEP_MS);
  assert.equal(await dialog.count(), 0);
  await paletteCommand(page, "Ver salida de git/gh");
  await page.locator(".output-entry", { hasText: "git commit -m segundo" }).waitFor({ timeout: STEP_MS });
  assert.equal(await page.locator(".output-entry.failed").count(), 0, "a missing identity is a question, not a failed run");
});

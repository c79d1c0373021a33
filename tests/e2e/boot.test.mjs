// The workbench's start in Chromium against the real program headless and the real opencode it starts:
// the boot screen, the no-project page, a project set through the command line tool, the stored zoom,
// a deleted recent project and the side bar's sash.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { basename, join } from "node:path";
import { mkdirSync, rmSync } from "node:fs";
import { BIN, INVOKE, agentHome, startHeadless, launchChromium, cleanupAll, gitRepo, run, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

// The agent's models come from the fake LLM, so the workbench shows instead of the onboarding.
const fake = await startFakeLlm();
after(async () => {
  await cleanupAll();
  await fake.close();
});

// The first lookup waits for a fresh opencode, which may take long under load.
const LOOKUP_MS = 150000;

async function invoke(app, command, args) {
  const result = await run(INVOKE, [app.url, command, JSON.stringify(args ?? {})], { env: { PELLMORANE_BUILD_DIR: process.env.PELLMORANE_BUILD_DIR ?? "" } });
  return result;
}

test("boots to the no-project page, then to the project the program was given", async () => {
  const app = await startHeadless({ bin: BIN, home: agentHome(fake) });
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  // Every state the page's root goes through, from the first parsed markup on: the boot screen, a usable
  // page, or neither.
  await page.addInitScript(() => {
    window.pmScreens = [];
    const look = () => {
      const root = document.getElementById("root");
      if (!root) return;
      const screen = root.querySelector(".boot") ? "boot"
        : root.querySelector(".workbench") || root.querySelector(".onboarding-body > *") ? "page" : "empty";
      if (window.pmScreens.at(-1) !== screen) window.pmScreens.push(screen);
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true });
  });
  await page.goto(app.url, { waitUntil: "domcontentloaded" });
  // The boot screen stands until opencode answers.
  await page.locator(".boot").getByText("Levantando opencode…").waitFor({ timeout: 30000 });
  await page.locator(".no-project").waitFor({ timeout: LOOKUP_MS });
  assert.deepEqual(await page.evaluate(() => window.pmScreens), ["boot", "page"], "the boot screen, then the page, never an empty frame");
  assert.equal(await page.locator(".no-project h1").textContent(), "PellMorane");
  assert.equal(await page.locator(".no-project .view-error").count(), 0);
  assert.equal((await page.locator(".title-brand-name").textContent()), "sin proyecto");

  const { dir } = gitRepo();
  const set = await invoke(app, "set_server_worktree", { path: dir });
  assert.equal(set.code, 0, set.stderr);
  await page.evaluate(() => localStorage.setItem("pellmorane:view.zoom", "1.5"));
  await page.reload();
  await page.locator(".workbench .editor-area").waitFor({ timeout: LOOKUP_MS });
  assert.equal(await page.locator(".title-brand-name").textContent(), basename(dir));
  assert.equal(await page.locator(".title-brand").getAttribute("title"), dir);

  const zoom = page.locator(".status-item", { hasText: "150%" });
  await zoom.waitFor();
  await zoom.click();
  await waitFor("the zoom reset", async () => (await page.locator(".status-item", { hasText: "%" }).count()) === 0, 10000);
  assert.equal(await page.evaluate(() => localStorage.getItem("pellmorane:view.zoom")), "1");

  // The side bar's sash: held at its bound, and back below it only once the pointer returns there.
  const sash = page.locator(".sash.vertical").first();
  const slot = page.locator(".side-bar-slot");
  const width = async () => Math.round((await slot.boundingBox()).width);
  const box = await sash.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const start = await width();
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 1000, y, { steps: 5 });
  assert.equal(await width(), 640);
  assert.equal(await page.evaluate(() => document.body.classList.contains("resizing-x")), true);
  await page.mouse.move(x + (640 - start) + 40, y, { steps: 3 });
  assert.equal(await width(), 640);
  await page.mouse.move(x + (640 - start) - 50, y, { steps: 3 });
  assert.equal(await width(), 590);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => document.body.classList.contains("resizing-x")), false);
});

test("a deleted recent project fails with the program's text and leaves the page as it is", async () => {
  const app = await startHeadless({ bin: BIN, home: agentHome(fake) });
  const { dir } = gitRepo();
  const gone = join(app.home.home, "Borrada ñ");
  mkdirSync(gone);
  for (const path of [gone, dir]) {
    const set = await invoke(app, "set_server_worktree", { path });
    assert.equal(set.code, 0, set.stderr);
  }
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.locator(".workbench .editor-area").waitFor({ timeout: LOOKUP_MS });
  // Deleted after the page read the list (the program leaves missing folders out of it).
  rmSync(gone, { recursive: true });
  await page.evaluate(() => { window.notReloaded = true; });
  await page.locator(".title-brand").click();
  const items = page.locator(".context-menu-item");
  assert.deepEqual(await items.allTextContents(), ["Abrir carpeta…Ctrl+O", basename(gone)]);
  await items.filter({ hasText: basename(gone) }).click();
  const toast = page.locator(".toast-error");
  await toast.waitFor();
  assert.equal(await toast.locator(".toast-title").textContent(), "No se pudo abrir el proyecto");
  assert.equal(await toast.locator(".toast-detail").textContent(), `la carpeta no existe: ${gone}`);
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  assert.equal(await page.locator(".title-brand-name").textContent(), basename(dir));
});

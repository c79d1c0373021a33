// The agent panel beside the editor in Chromium against the real program headless, its real opencode and
// the fake model: a pending permission's notice leaves the card's buttons and the composer clickable at
// two window sizes, the busy hint fits its box, and the "activo" chip names the editor's file at once and
// is the file the model receives.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { agentHome, cleanupAll, gitRepo, openWorkbench, reloadAfterFailure, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const TURN_MS = 90000;

let fake;
let app;
let page;
let project;

before(async () => {
  fake = await startFakeLlm();
  ({ dir: project } = gitRepo());
  writeFileSync(join(project, "notas.txt"), "nota de prueba\n");
  writeFileSync(join(project, "README.md"), "# Proyecto\n");
  app = await startHeadless({ home: agentHome(fake, { project, permission: { bash: "ask" } }) });
  ({ page } = await openWorkbench(app, LOOKUP_MS));
  await page.locator(".agent-offline").waitFor({ state: "detached", timeout: LOOKUP_MS });
  await page.locator(".composer-pill[title='Elegir modelo']", { hasText: "Fake" }).waitFor({ timeout: LOOKUP_MS });
});

reloadAfterFailure(() => page);

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const composer = () => page.locator(".agent-panel .composer textarea");

// Whether a click at the centre of `locator` lands on it (or inside it) rather than on something above it.
const clickable = (locator) => locator.evaluate((el) => {
  const box = el.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return hit !== null && (hit === el || el.contains(hit));
});

test("a pending permission's notice covers neither the card's buttons nor the composer", async () => {
  await composer().fill("bash echo hola");
  await composer().press("Enter");
  await page.locator(".agent-panel button", { hasText: "Rechazar" }).first().waitFor({ timeout: TURN_MS });
  await page.locator(".toast", { hasText: "El agente necesita tu respuesta" }).waitFor({ timeout: TURN_MS });

  for (const [width, height] of [[1440, 900], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    // The stack is placed again after the resize; its box then lies left of the agent panel.
    await waitFor(`the notice off the agent panel at ${width}x${height}`, () => page.evaluate(() => {
      const toast = document.querySelector(".toasts")?.getBoundingClientRect();
      const panel = document.querySelector(".agent-slot")?.getBoundingClientRect();
      return toast && panel && toast.right <= panel.left;
    }), 10000, 100);
    for (const label of ["Permitir", "Siempre", "Rechazar"]) {
      const button = page.locator(".agent-panel button", { hasText: label }).first();
      assert.ok(await clickable(button), `"${label}" at ${width}x${height}`);
    }
    assert.ok(await clickable(composer()), `the composer at ${width}x${height}`);
    assert.ok(await clickable(page.locator(".agent-panel .composer-send").first()), `the send button at ${width}x${height}`);

    // The busy hint wraps inside its box: no scroll bar, nothing cut.
    const fit = await composer().evaluate((el) => ({ placeholder: el.placeholder, value: el.value, scroll: el.scrollHeight, client: el.clientHeight }));
    assert.equal(fit.placeholder, "El agente está trabajando… Enter lo deja en cola, Ctrl+Enter lo manda ya");
    assert.equal(fit.value, "");
    assert.ok(fit.scroll <= fit.client, `the busy hint fits at ${width}x${height}: ${JSON.stringify(fit)}`);
  }

  // The click lands on the card, not on the notice: the answer goes out and the notice ends with it.
  await page.locator(".agent-panel button", { hasText: "Permitir" }).first().click();
  await page.locator(".toast", { hasText: "El agente necesita tu respuesta" }).waitFor({ state: "detached", timeout: TURN_MS });
});

test("the active-file chip follows the editor at once, and the model receives the file it showed", async () => {
  await page.setViewportSize({ width: 1600, height: 900 });
  // The previous turn ends once its command has run.
  await page.locator(".agent-panel .composer-send.stop").waitFor({ state: "detached", timeout: TURN_MS });
  const chip = page.locator(".agent-panel .context-chip.active-file");
  const row = (name) => page.locator(`.tree-row[data-path="${join(project, name)}"]`);
  await row("notas.txt").dblclick();
  await chip.filter({ hasText: "notas.txt" }).waitFor();
  // Nothing touches the composer: the chip follows the editor by itself.
  await row("README.md").dblclick();
  await chip.filter({ hasText: "README.md" }).waitFor({ timeout: 5000 });

  const before = fake.requests.length;
  await composer().fill("hola");
  await composer().press("Enter");
  const sent = await waitFor("the model's request", () => fake.requests.slice(before).find((r) => !r.title), TURN_MS, 200)
    .catch(async (error) => {
      // What the panel showed tells a message left in the box or queued from one that never went out.
      const panel = await page.locator(".agent-panel").innerText().catch(() => "");
      throw new Error(`${error.message}; the box held «${await composer().inputValue()}»; the panel showed «${panel.slice(-600)}»`);
    });
  const body = JSON.stringify(sent.body);
  assert.ok(body.includes(join(project, "README.md")), "the file the chip showed is sent");
  assert.ok(!body.includes(join(project, "notas.txt")), "the file it no longer showed is not");

  // Hiding the chip leaves no empty box, and the typing goes on in the composer.
  await page.locator(".agent-panel .composer-send.stop").waitFor({ state: "detached", timeout: TURN_MS });
  await page.locator(".agent-panel button[title='No incluir el archivo activo']").click();
  await chip.waitFor({ state: "detached" });
  assert.equal(await page.locator(".agent-panel .composer-context").count(), 0);
  await page.keyboard.type("sigo");
  assert.equal(await composer().inputValue(), "sigo");
  assert.ok(await clickable(composer()));
});

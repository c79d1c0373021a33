// What the agent changed in a session, on the phone: Chromium as a 390x844 touch phone against the headless
// program with phone access on, real opencode behind the fake LLM in a git project, and the fake push
// service. The agent edits a file and writes another; the session's changes list both with their +/- counts
// (the second arriving while the list is open) and show a file's diff inside a box of its own; a binary file
// says so with its size; a done notice's «Ver cambios» opens the changes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { cleanupAll, commitFiles, launchChromium, openPhone, phoneOpencode, startPhoneApp, untilOpencode, waitFor, workerEvent } from "./harness.mjs";

const OPENCODE_MS = 150000;
const ANSWER_MS = 120000;
let app;
let browser;
let oc;

before(async () => {
  app = await startPhoneApp({ env: { PELLMORANE_LOG: "warn" }, prepareProject: (folder) => commitFiles(folder, { "a.txt": "uno\ndos\ntres\n" }) });
  oc = phoneOpencode(app);
  browser = await launchChromium();
  await untilOpencode(app, OPENCODE_MS);
});

after(async () => {
  await cleanupAll();
  await app?.llm.close();
});

const newSession = async (title) => (await oc("POST", "/session", { title })).id;
const idle = (id) => waitFor(`session ${id} idle`, async () => {
  const statuses = await oc("GET", "/session/status");
  return statuses[id] === undefined || statuses[id].type === "idle";
}, ANSWER_MS, 300);
// A turn of the fake model, answered "listo" once its tool ran.
async function turn(id, text) {
  const before = (await oc("GET", `/session/${id}/message`)).length;
  await oc("POST", `/session/${id}/prompt_async`, { parts: [{ type: "text", text }] });
  await waitFor("the turn's answer", async () => {
    const messages = await oc("GET", `/session/${id}/message`);
    return messages.length > before && messages.at(-1).parts.some((p) => p.type === "text" && p.text.includes("listo"));
  }, ANSWER_MS, 300);
  await idle(id);
}
const sessionLink = (id, extra = "") => `http://localhost:${app.port}/?p=${encodeURIComponent(app.project)}&s=${encodeURIComponent(id)}${extra}`;
const fileRow = (page, rel) => page.locator(`.pwa-changes-file[data-file="${rel}"]`);
// A paired phone (the pairing link first) on `url`.
async function phoneOn(url) {
  const opened = await openPhone(app.link, { browser });
  await opened.page.locator(".pwa-tabs").waitFor({ timeout: 60000 });
  await opened.page.goto(url);
  return opened;
}
const size = (locator) => locator.evaluate((el) => { const r = el.getBoundingClientRect(); return { width: r.width, height: r.height }; });

test("the agent's edits are the session's changes: files with their counts, a diff in its own box", async () => {
  const id = await newSession("Cambios del agente");
  await turn(id, `edit ${JSON.stringify({ filePath: join(app.project, "a.txt"), oldString: "dos", newString: "DOS\nmas" })}`);

  const { page, errors } = await phoneOn(sessionLink(id));
  const open = page.locator(".pwa-session-head button", { hasText: "Cambios" });
  await open.waitFor({ timeout: 60000 });
  const button = await size(open);
  assert.ok(button.width >= 44 && button.height >= 44, `${button.width}x${button.height}`);
  await open.tap();
  await page.locator(".pwa-changes h1", { hasText: "Cambios" }).waitFor();
  assert.match(page.url(), /[?&]v=cambios(?:&|$)/);
  const a = fileRow(page, "a.txt");
  await a.waitFor({ timeout: 60000 });
  assert.equal(await a.locator(".pwa-counts").textContent(), "+2 −1");
  assert.equal(await a.locator(".pwa-changes-status").textContent(), "modificado");

  // A second turn while the list is open: its file joins the list when the turn ends.
  const long = `nuevo ${"x".repeat(300)}`;
  await turn(id, `write ${JSON.stringify({ filePath: join(app.project, "b.txt"), content: `${long}\nfin\n` })}`);
  const b = fileRow(page, "b.txt");
  await b.waitFor({ timeout: 60000 });
  assert.equal(await b.locator(".pwa-counts").textContent(), "+2 −0");
  assert.equal(await b.locator(".pwa-changes-status").textContent(), "nuevo");
  assert.equal(await page.locator(".pwa-changes-total").textContent(), "2 archivos cambiados · +4 −1");

  // Every button is a thumb's size.
  for (const target of [page.locator(".pwa-back"), a, b]) {
    const { width, height } = await size(target);
    assert.ok(width >= 44 && height >= 44, `${width}x${height}`);
  }

  await a.tap();
  await page.locator(".pwa-changes h1", { hasText: "a.txt" }).waitFor();
  // The diff fills the screen below its head, and what is drawn at a row's place is that row.
  const seen = await page.locator(".pwa-diff").evaluate((box) => {
    const r = box.getBoundingClientRect();
    const row = box.querySelector(".pwa-diff-del");
    const at = row.getBoundingClientRect();
    return { height: r.height, bottom: r.bottom, hit: row.contains(document.elementFromPoint(at.left + 60, at.top + at.height / 2)) };
  });
  assert.ok(seen.height > 500 && seen.bottom <= 844 && seen.hit, JSON.stringify(seen));
  const rows = await page.locator(".pwa-diff-row").evaluateAll((all) => all.map((row) => [row.className.replace("pwa-diff-row pwa-diff-", ""), row.textContent]));
  assert.deepEqual(rows, [["hunk", "@@ -1,3 +1,4 @@"], ["context", "1 uno"], ["del", "2−dos"], ["add", "2+DOS"], ["add", "3+mas"], ["context", "4 tres"]]);

  // The phone's back goes to the list, as the view's own does.
  await page.goBack();
  await b.tap();
  const box = page.locator(".pwa-diff");
  await box.locator(".pwa-diff-add", { hasText: "nuevo" }).waitFor();
  // The long line scrolls sideways inside its box; the page itself does not.
  const sideways = await box.evaluate((el) => {
    el.scrollLeft = 200;
    return { inside: el.scrollWidth > el.clientWidth, scrolled: el.scrollLeft, page: document.documentElement.scrollWidth, width: window.innerWidth };
  });
  assert.ok(sideways.inside && sideways.scrolled > 0, JSON.stringify(sideways));
  assert.ok(sideways.page <= sideways.width, JSON.stringify(sideways));
  await page.locator(".pwa-back").tap();
  await page.locator(".pwa-back").tap();
  await page.locator(".pwa-session .pwa-composer").waitFor();
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a binary file the agent wrote says it is one, with its size, and draws no diff", async () => {
  const id = await newSession("Binario");
  await turn(id, `write ${JSON.stringify({ filePath: join(app.project, "img.bin"), content: "PNG\u0000\u0001\u0002binario\u0000" })}`);
  const { page } = await phoneOn(sessionLink(id, "&v=cambios"));
  const row = fileRow(page, "img.bin");
  await row.waitFor({ timeout: 60000 });
  assert.equal(await row.locator(".pwa-counts").textContent(), "+0 −0");
  await row.tap();
  await page.locator(".pwa-changes-note", { hasText: "Archivo binario de 14 B: no tiene diff de texto." }).waitFor({ timeout: 60000 });
  assert.equal(await page.locator(".pwa-diff").count(), 0);
  await page.context().close();
});

test("a done notice's «Ver cambios» opens the session's changes", async () => {
  await app.subscribe("/ok");
  const { page, context } = await openPhone(app.link, { browser });
  await context.grantPermissions(["notifications"], { origin: `http://localhost:${app.port}` });
  await page.locator(".pwa-link-live").waitFor({ timeout: 60000 });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
  const [worker] = context.serviceWorkers();
  assert.ok(worker, "the app's service worker");

  const id = await newSession("Aviso de fin");
  await turn(id, `write ${JSON.stringify({ filePath: join(app.project, "c.txt"), content: "uno\ndos\n" })}`);
  const [done] = await waitFor("the done notice", () => {
    const found = app.service.payloads("/ok").filter((p) => p.kind === "done" && p.tag === id);
    return found.length > 0 ? found : undefined;
  }, ANSWER_MS, 200);
  const { shown } = await workerEvent(worker, "push", JSON.stringify(done));
  assert.deepEqual(shown.find((n) => n.tag === id)?.actions, ["changes:Ver cambios"]);
  // The open app takes the link and shows the changes (the worker's bid for focus is refused to a script).
  await workerEvent(worker, "click", { tag: id, action: "changes" });
  const row = fileRow(page, "c.txt");
  await row.waitFor({ timeout: 60000 });
  assert.equal(await row.locator(".pwa-counts").textContent(), "+2 −0");
  assert.match(page.url(), new RegExp(`[?&]s=${id}&v=cambios`));
  await context.close();
});

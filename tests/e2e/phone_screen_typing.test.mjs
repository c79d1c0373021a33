// The phone keyboard on the live screen, in Chromium as a 390x844 touch phone against the headless program
// on a desktop of its own: on the program's very first live view, every acknowledgement and input is taken
// (the viewer holds from the start, one stream) and "Ñandú A" typed letter by letter reaches the test
// window exactly: capitals, accents and letters the PC's keyboard map lacks included.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll, launchChromium, onOwnDesktop, openPhone, waitFor } from "./harness.mjs";
import { startPhoneProgram } from "../remote/phone_harness.mjs";
import { startZoo } from "../desktop/mcp_harness.mjs";

const TITLE = "Ventana de teclado";
const TYPED = "Ñandú A";
const SLOW_MS = 60000;

/** The character an X keysym types (Latin-1 keysyms are their code point, Unicode ones carry it). */
function characterOf(keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return String.fromCodePoint(keysym);
  if (keysym >= 0x1000100 && keysym <= 0x110ffff) return String.fromCodePoint(keysym - 0x1000000);
  return null;
}

if (onOwnDesktop(import.meta.url, "the phone keyboard on the live screen, on a desktop of its own")) {
  let app;
  let zoo;
  let xid;
  let browser;
  let phone;

  before(async () => {
    app = await startPhoneProgram({ enabled: true });
    zoo = startZoo();
    ({ xid } = await zoo.open("pattern", TITLE));
    browser = await launchChromium();
  });

  after(async () => {
    await phone?.context.close();
    zoo?.child.kill("SIGKILL");
    await cleanupAll();
    if (app) await app.fake.close();
  });

  test("on the first live view, Ñandú A typed letter by letter arrives exactly and no answer is refused",
    async () => {
    const link = (await app.invoke("remote_status")).urls.find((url) => url.startsWith("http://localhost:"));
    assert.ok(link);
    const answers = [];
    let streams = 0;
    phone = await openPhone(link, {
      browser,
      beforeLoad: (page) => {
        page.on("request", (r) => { if (r.method() === "GET" && new URL(r.url()).pathname === "/hub/desktop/stream") streams += 1; });
        page.on("response", (r) => {
          const path = new URL(r.url()).pathname;
          if (path === "/hub/desktop/stream/ack" || path === "/hub/desktop/stream/input") answers.push({ path, status: r.status() });
        });
      },
    });
    const { page, errors } = phone;
    await page.locator(".pwa-tabs button", { hasText: "PC" }).click();
    const on = page.locator(".pwa-actions button", { hasText: /^(Encender|Apagar)$/ });
    await on.waitFor({ timeout: SLOW_MS });
    if ((await on.textContent()) === "Encender") await on.tap();
    await page.locator(".pwa-actions button", { hasText: "Apagar" }).waitFor();
    await page.locator("button", { hasText: "Ver y manejar la pantalla" }).tap();
    await page.locator(".pwa-target", { hasText: TITLE }).locator("button", { hasText: "En vivo" }).tap({ timeout: SLOW_MS });
    await page.locator(".pwa-live-state", { hasText: "En vivo" }).waitFor({ timeout: SLOW_MS });

    // A tap in the middle of the picture gives the window the keyboard.
    const canvas = await page.locator(".pwa-live-canvas").boundingBox();
    let from = zoo.lines.length;
    await page.touchscreen.tap(Math.round(canvas.x + canvas.width / 2), Math.round(canvas.y + canvas.height / 3));
    await waitFor("the tap on the window", async () => zoo.lines.slice(from).some((l) => l.event === "button" && l.xid === xid), SLOW_MS, 50);

    from = zoo.lines.length;
    await page.locator(".pwa-live-tools button", { hasText: "Teclado" }).tap();
    for (const character of TYPED) await page.keyboard.type(character);
    const typed = () => zoo.lines.slice(from)
      .filter((l) => l.event === "key" && l.type === "press" && l.xid === xid)
      .map((l) => characterOf(l.keysym)).filter((c) => c !== null).join("");
    try {
      await waitFor("the typed letters", async () => typed().length >= [...TYPED].length, SLOW_MS, 50);
    } catch (error) {
      const shown = await page.locator(".pwa-live").textContent().catch(() => "");
      throw new Error(`${error.message}: got «${typed()}», the phone showed «${shown}», answers ${JSON.stringify(answers)}`);
    }
    assert.equal(typed(), TYPED);

    // The viewer held from its first acknowledgement on: nothing refused, the stream never opened again.
    const acks = answers.filter((a) => a.path === "/hub/desktop/stream/ack");
    assert.ok(acks.length > 0);
    assert.deepEqual(answers.filter((a) => a.status !== 200), []);
    assert.equal(streams, 1);
    assert.deepEqual(errors, []);
  });
}

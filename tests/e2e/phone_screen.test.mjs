// The phone app's screen view in Chromium as a 390x844 touch phone, against the headless program with phone
// access on, on a desktop of its own with the GTK test app: the windows listed, a window's still picture,
// the live stream decoded in the page (H.264 through the browser's decoder, JPEG where it has none), and
// touch, the phone keyboard and the clipboard reaching the test window; rotation, pinch zoom, a moved
// window's reconnect and a closed window's text.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { cleanupAll, launchChromium, onOwnDesktop, openPhone, run, waitFor } from "./harness.mjs";
import { startPhoneProgram } from "../remote/phone_harness.mjs";
import { startZoo } from "../desktop/mcp_harness.mjs";

const TITLE = "Ventana táctil de prueba";
const SLOW_MS = 60000;

if (onOwnDesktop(import.meta.url, "the phone's screen view on a desktop of its own")) {
  let app;
  let zoo;
  let xid;
  let browser;
  let link;

  before(async () => {
    app = await startPhoneProgram({ enabled: true });
    zoo = startZoo();
    // A window that keeps changing (so pictures keep coming) and prints the input it gets.
    ({ xid } = await zoo.open("pattern", TITLE));
    link = (await app.invoke("remote_status")).urls.find((url) => url.startsWith("http://localhost:"));
    assert.ok(link);
    browser = await launchChromium();
  });

  after(async () => {
    zoo?.child.kill("SIGKILL");
    await cleanupAll();
    if (app) await app.fake.close();
  });

  let shown; // the phone page of the running case, for what a failed wait reports
  let phoneContext;
  // Closed even when a case fails, so its viewer does not keep control of the PC from the next one.
  afterEach(() => phoneContext?.close());

  /** Waits for `probe`; a time-out tells what the phone showed and what the test app got meanwhile. */
  async function until(what, from, probe) {
    try {
      return await waitFor(what, probe, SLOW_MS, 50);
    } catch (error) {
      const screen = await shown?.locator(".pwa-live").textContent().catch(() => "");
      throw new Error(`${error.message}; the phone showed «${screen}»; the window got ${JSON.stringify(zoo.lines.slice(from))}`);
    }
  }

  /** The first line the test app printed after `from` that `match` accepts. */
  const zooEvent = (what, from, match) => until(what, from, async () => zoo.lines.slice(from).find(match));
  const isButton = (type, button) => (l) => l.event === "button" && l.type === type && l.button === button && l.xid === xid;

  /** The phone on the screen view, with desktop control switched on from its PC tab. */
  async function phoneOnScreen(beforeLoad) {
    const phone = await openPhone(link, { browser, beforeLoad });
    const { page } = phone;
    shown = page;
    phoneContext = phone.context;
    await page.locator(".pwa-tabs button", { hasText: "PC" }).click();
    const on = page.locator(".pwa-actions button", { hasText: /^(Encender|Apagar)$/ });
    await on.waitFor({ timeout: SLOW_MS });
    if ((await on.textContent()) === "Encender") await on.tap();
    await page.locator(".pwa-actions button", { hasText: "Apagar" }).waitFor();
    await page.locator("button", { hasText: "Ver y manejar la pantalla" }).tap();
    return phone;
  }

  const row = (page) => page.locator(".pwa-target", { hasText: TITLE });
  const wholeScreen = (page) => page.locator(".pwa-target", { hasText: "Toda la pantalla" });

  /** The test window's client area in screen pixels. */
  async function windowBox() {
    const got = await run("xdotool", ["getwindowgeometry", "--shell", String(xid)]);
    assert.equal(got.code, 0, got.stderr);
    const field = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, "m").exec(got.stdout)[1]);
    return { x: field("X"), y: field("Y"), w: field("WIDTH"), h: field("HEIGHT") };
  }

  /** The viewport point over a place of the test window (fractions of its client area), whole integers. */
  function overWindow(state, box, fx, fy) {
    const sx = box.x + box.w * fx - state.area.x;
    const sy = box.y + box.h * fy - state.area.y;
    return { x: Math.round(state.rect.left + (sx / state.area.w) * state.rect.width),
      y: Math.round(state.rect.top + (sy / state.area.h) * state.rect.height) };
  }

  /** The live canvas's frame count, format, decoder and area as the page keeps them. */
  const canvasState = (page) => page.locator(".pwa-live-canvas").evaluate((c) => {
    const [x, y, w, h] = (c.dataset.area ?? "").split(",").map(Number);
    const rect = c.getBoundingClientRect();
    return { frames: Number(c.dataset.frames), format: c.dataset.format, decoder: c.dataset.decoder, area: { x, y, w, h },
      rect: { left: rect.left, top: rect.top, width: rect.width, height: rect.height } };
  });

  async function framesAtLeast(page, count) {
    let last;
    try {
      return await waitFor(`${count} frames drawn`, async () => {
        last = await canvasState(page);
        return last.frames >= count ? last : false;
      }, SLOW_MS, 100);
    } catch (error) {
      const shown = await page.locator(".pwa-live").textContent().catch(() => "");
      throw new Error(`${error.message}: ${JSON.stringify(last)} ${shown}`);
    }
  }

  /** The PC pixel the app must hit for a viewport point, from the canvas as drawn (zoom included). */
  function expectedPixel(state, point) {
    const u = (point.x - state.rect.left) / state.rect.width;
    const v = (point.y - state.rect.top) / state.rect.height;
    return { x: state.area.x + Math.min(state.area.w - 1, Math.floor(u * state.area.w)),
      y: state.area.y + Math.min(state.area.h - 1, Math.floor(v * state.area.h)) };
  }


  function assertNear(event, pixel, what) {
    assert.ok(Math.abs(event.x_root - pixel.x) <= 2 && Math.abs(event.y_root - pixel.y) <= 2,
      `${what}: got ${event.x_root},${event.y_root}, wanted ${pixel.x},${pixel.y}`);
  }

  const touch = (cdp, type, points) => cdp.send("Input.dispatchTouchEvent",
    { type, touchPoints: points.map((p, id) => ({ x: p.x, y: p.y, id })) });

  test("the windows are listed and a window's still picture is shown", async () => {
    const { page, errors } = await phoneOnScreen();
    await row(page).waitFor({ timeout: SLOW_MS });
    await wholeScreen(page).waitFor();
    assert.equal(await row(page).getAttribute("data-target"), `w${xid}`);
    await row(page).locator("button", { hasText: "Foto" }).tap();
    const picture = page.locator(".pwa-photo-img");
    await picture.waitFor();
    await page.waitForFunction(() => document.querySelector(".pwa-photo-img")?.naturalWidth > 0);
    assert.equal(await page.locator(".pwa-screen-head h2").textContent(), TITLE);
    assert.deepEqual(errors, []);
  });

  test("the live stream decodes H.264 in the page and touch, keys and the clipboard drive the window", async () => {
    const { page, context, errors } = await phoneOnScreen();
    await row(page).locator("button", { hasText: "En vivo" }).tap();
    let state = await framesAtLeast(page, 10);
    assert.equal(state.format, "h264");
    assert.equal(state.decoder, "video");
    await page.locator(".pwa-live-state", { hasText: "En vivo" }).waitFor();
    const box = await windowBox();
    const cdp = await context.newCDPSession(page);

    // A tap is a left click on the pixel under the finger.
    let from = zoo.lines.length;
    let point = overWindow(state, box, 0.5, 0.5);
    await page.touchscreen.tap(point.x, point.y);
    assertNear(await zooEvent("the tap's press", from, isButton("press", 1)), expectedPixel(state, point), "tap");
    await zooEvent("the tap's release", from, isButton("release", 1));

    // A finger held still is the right button.
    from = zoo.lines.length;
    point = overWindow(state, box, 0.3, 0.6);
    await touch(cdp, "touchStart", [point]);
    assertNear(await zooEvent("the long press's right button", from, isButton("press", 3)), expectedPixel(state, point), "long press");
    await touch(cdp, "touchEnd", []);

    // A finger that moves drags with the left button, from where it went down to where it left.
    from = zoo.lines.length;
    const start = overWindow(state, box, 0.15, 0.5);
    const end = overWindow(state, box, 0.85, 0.55);
    await touch(cdp, "touchStart", [start]);
    for (let i = 1; i <= 8; i++) await touch(cdp, "touchMove", [{ x: start.x + ((end.x - start.x) * i) / 8, y: start.y + ((end.y - start.y) * i) / 8 }]);
    await touch(cdp, "touchEnd", []);
    assertNear(await zooEvent("the drag's press", from, isButton("press", 1)), expectedPixel(state, start), "drag start");
    assertNear(await zooEvent("the drag's release", from, isButton("release", 1)), expectedPixel(state, end), "drag end");

    // Two fingers moving down together scroll.
    from = zoo.lines.length;
    const left = overWindow(state, box, 0.3, 0.3);
    const right = overWindow(state, box, 0.7, 0.3);
    await touch(cdp, "touchStart", [left, right]);
    for (let i = 1; i <= 10; i++) await touch(cdp, "touchMove", [{ x: left.x, y: left.y + i * 12 }, { x: right.x, y: right.y + i * 12 }]);
    // Fingers that rest before they lift: lifted while moving they fling, and Chromium takes the next tap
    // (the keyboard button's) as the one that stops the fling, with no click.
    await new Promise((resolve) => setTimeout(resolve, 200));
    await touch(cdp, "touchEnd", []);
    await zooEvent("a scroll", from, (l) => l.event === "scroll" && l.direction === "up");

    // The phone keyboard types into the window the tap focused.
    from = zoo.lines.length;
    await page.locator(".pwa-live-tools button", { hasText: "Teclado" }).tap();
    await page.keyboard.type("hola");
    await page.keyboard.press("Enter");
    const typed = await until("the typed keys", from, async () => {
      const names = zoo.lines.slice(from).filter((l) => l.event === "key" && l.type === "press" && l.xid === xid).map((l) => l.name);
      return names.length >= 5 ? names : false;
    });
    assert.deepEqual(typed.slice(0, 5), ["h", "o", "l", "a", "Return"]);

    // The clipboard both ways.
    await page.locator(".pwa-live-tools button", { hasText: "Portapapeles" }).tap();
    const field = page.locator(".pwa-live-clipboard textarea");
    await field.fill("desde el celular ñ");
    await page.locator(".pwa-live-clipboard button", { hasText: "Enviar a la PC" }).tap();
    await page.locator(".pwa-note-ok", { hasText: "Copiado en el portapapeles de la PC." }).waitFor();
    const pasted = await run("xclip", ["-o", "-selection", "clipboard"]);
    assert.equal(pasted.stdout, "desde el celular ñ");
    const owner = spawn("xclip", ["-i", "-selection", "clipboard", "-quiet"], { stdio: ["pipe", "ignore", "ignore"] });
    owner.stdin.end("desde la PC");
    try {
      await waitFor("the PC's clipboard set", async () => (await run("xclip", ["-o", "-selection", "clipboard"])).stdout === "desde la PC", SLOW_MS, 100);
      await page.locator(".pwa-live-clipboard button", { hasText: "Traer de la PC" }).tap();
      await page.locator(".pwa-note-ok", { hasText: "Traído del portapapeles de la PC." }).waitFor();
      assert.equal(await field.inputValue(), "desde la PC");
    } finally {
      owner.kill();
    }
    assert.deepEqual(errors, []);
  });

  test("turned sideways and pinched, a tap still lands on the pixel under the finger", async () => {
    const { page, context, errors } = await phoneOnScreen();
    await row(page).locator("button", { hasText: "En vivo" }).tap();
    const upright = await framesAtLeast(page, 3);
    const box = await windowBox();
    await page.setViewportSize({ width: 844, height: 390 });
    const sideways = await waitFor("the picture fitted sideways", async () => {
      const state = await canvasState(page);
      return Math.abs(state.rect.width - upright.rect.width) > 1 ? state : false;
    }, SLOW_MS, 50);
    let from = zoo.lines.length;
    let point = overWindow(sideways, box, 0.7, 0.4);
    await page.touchscreen.tap(point.x, point.y);
    assertNear(await zooEvent("the sideways tap", from, isButton("press", 1)), expectedPixel(sideways, point), "sideways tap");

    // Two fingers spreading over the window zoom in about it.
    const cdp = await context.newCDPSession(page);
    const mid = overWindow(sideways, box, 0.5, 0.5);
    await touch(cdp, "touchStart", [{ x: mid.x - 20, y: mid.y }, { x: mid.x + 20, y: mid.y }]);
    for (let i = 1; i <= 10; i++) await touch(cdp, "touchMove", [{ x: mid.x - 20 - i * 8, y: mid.y }, { x: mid.x + 20 + i * 8, y: mid.y }]);
    await touch(cdp, "touchEnd", []);
    const zoomed = await waitFor("the picture zoomed", async () => {
      const state = await canvasState(page);
      return state.rect.width > sideways.rect.width * 2 ? state : false;
    }, SLOW_MS, 50);
    await page.locator(".pwa-live-tools button", { hasText: "Ajustar" }).waitFor();
    from = zoo.lines.length;
    point = overWindow(zoomed, box, 0.53, 0.54);
    await page.touchscreen.tap(point.x, point.y);
    assertNear(await zooEvent("the zoomed tap", from, isButton("press", 1)), expectedPixel(zoomed, point), "zoomed tap");
    assert.deepEqual(errors, []);
  });

  test("without a video decoder the stream comes as JPEG; a moved window reconnects, a closed one shows the PC's text", async () => {
    const { page, context, errors } = await phoneOnScreen((p) => p.addInitScript(() => { delete window.VideoDecoder; }));
    await row(page).locator("button", { hasText: "En vivo" }).tap();
    const before = await framesAtLeast(page, 5);
    assert.equal(before.format, "jpeg");
    assert.equal(before.decoder, "jpeg");

    // The PC ends a stream whose window moved; the app opens it again on the new place at once.
    const box = await windowBox();
    const moved = await run("xdotool", ["windowmove", String(xid), String(box.x - 40), String(box.y - 30)]);
    assert.equal(moved.code, 0, moved.stderr);
    const after = await waitFor("the stream of the moved window", async () => {
      const state = await canvasState(page);
      return state.area.x !== before.area.x && state.frames > before.frames ? state : false;
    }, SLOW_MS, 100);
    assert.equal(after.area.w, before.area.w);
    await page.locator(".pwa-live-state", { hasText: "En vivo" }).waitFor();

    zoo.child.stdin.write(`close ${xid}\n`);
    await page.locator(".pwa-live-state", { hasText: "Se cortó: Esa ventana ya no existe" }).waitFor({ timeout: SLOW_MS });
    await page.locator(".pwa-live-head button", { hasText: "Reconectar" }).waitFor();
    assert.deepEqual(errors, []);
  });
}

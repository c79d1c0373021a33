// The element tools through the whole program, on a desktop of its own (tests/desktop-session.sh): the MCP
// SDK client calls snapshot, click, type, select and read on the GTK test app's widget zoo, and screenshot
// and click_xy on its forms window, through /mcp/desktop; the app's own output shows what it really received.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cleanupAll, waitFor } from "../e2e/harness.mjs";
import { startPhoneProgram } from "../remote/phone_harness.mjs";
import { connect, desktopEndpoint, startZoo, text } from "./mcp_harness.mjs";

const ZOO = "Zoo de widgets";
let app;
let zoo;
let client;
let snapshot; // the zoo's snapshot text, with the references of this run

after(async () => {
  await client?.close();
  zoo?.child.kill("SIGKILL");
  if (app) await app.fake.close();
  await cleanupAll();
});

before(async () => {
  assert.ok(process.env.DISPLAY, "run under tests/desktop-session.sh");
  app = await startPhoneProgram({ enabled: true });
  const { endpoint } = await desktopEndpoint(app);
  zoo = startZoo();
  await zoo.open("zoo", ZOO);
  const on = await app.request("POST", "/hub/desktop", { body: { enabled: true } });
  assert.equal(on.status, 200);
  client = await connect(endpoint);
});

// The reference of the first line that starts so, e.g. `- button "Guardar" [`.
function ref(line) {
  const at = snapshot.indexOf(line);
  assert.ok(at >= 0, `no line ${line} in\n${snapshot.slice(0, 3000)}`);
  return snapshot.slice(at + line.length).match(/^(e\d+)\]/)[1];
}

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  return { error: result.isError, text: text(result) };
};

// The app's lines from `from` on that `match` accepts, once `count` of them came.
const seen = (from, match, count = 1) => waitFor("the app's events", async () => {
  const found = zoo.lines.slice(from).filter(match);
  return found.length >= count ? found : false;
}, 15000, 50);

test("snapshot of the zoo names its window and its button", async () => {
  const got = await waitFor("the zoo on the accessibility bus", async () => {
    const result = await call("snapshot", { window: ZOO });
    return !result.error && result.text.includes("(editable, focused)") ? result : false;
  }, 30000, 300);
  assert.match(got.text, /^Ventana w\d+ "Zoo de widgets" \(zoo_app\)\n/);
  assert.ok(got.text.includes("\n  - button \"Guardar\" [e"), got.text.slice(0, 500));
  snapshot = got.text;
});

test("click presses the button once by accessibility and answers with the report", async () => {
  const from = zoo.lines.length;
  const got = await call("click", { ref: ref("  - button \"Guardar\" [") });
  assert.equal(got.error, false, got.text);
  const [message, report] = got.text.split("\n\n");
  assert.equal(message, "Hecho por accesibilidad (invoke) sobre button «Guardar».");
  assert.match(report, /^Ventana w\d+ "Zoo de widgets" \(zoo_app\)\n- window "Zoo de widgets" \[e/);
  await seen(from, (l) => l.event === "clicked" && l.name === "Guardar");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(zoo.lines.slice(from).filter((l) => l.event === "clicked").length, 1, "clicked once");
});

test("type writes by accessibility and the app gets the value; select picks Madrid; read reads the notes", async () => {
  let from = zoo.lines.length;
  const typed = await call("type", { ref: ref("  - edit \"Buscar\" ["), text: "ñandú 😀" });
  assert.equal(typed.error, false, typed.text);
  assert.ok(typed.text.startsWith("Escribí por accesibilidad en edit «Buscar».\n\n"), typed.text.slice(0, 200));
  await seen(from, (l) => l.event === "value" && l.name === "Buscar" && l.text === "ñandú 😀");

  from = zoo.lines.length;
  const chose = await call("select", { ref: ref("  - combobox \"Sede\" ["), option: "  madrid " });
  assert.equal(chose.error, false, chose.text);
  assert.ok(chose.text.startsWith("Elegí «Madrid».\n"), chose.text.slice(0, 200));
  const [changed] = await seen(from, (l) => l.event === "changed" && l.name === "Sede");
  assert.equal(changed.active, "Madrid");

  const read = await call("read", { ref: ref("  - document \"Notas\" ["), max_chars: 120 });
  assert.equal(read.error, false, read.text);
  assert.equal([...read.text].length, 120);
  assert.ok(read.text.startsWith("Línea de notas con texto de prueba para leer entera.\nLínea"), read.text);
  const secret = await call("read", { ref: ref("  - edit \"Clave\" [") });
  assert.deepEqual(secret, { error: true, text: "es un campo de contraseña: no leo su contenido" });

  const unknown = await call("click", { ref: "e999999" });
  assert.deepEqual(unknown, { error: true,
    text: "no conozco la ref «e999999»: pedí un snapshot nuevo de la ventana y usá una ref de ese resultado" });

  const activity = JSON.parse((await app.request("GET", "/hub/desktop")).text).activity;
  assert.deepEqual(activity.slice(0, 6).map((a) => [a.tool, a.summary, a.ok]), [
    ["click", "click falló", false],
    ["read", "read falló", false],
    ["read", `leyó texto · ${ZOO}`, true],
    ["select", `eligió «madrid» · ${ZOO}`, true],
    ["type", `escribió en edit «Buscar» · ${ZOO}`, true],
    ["click", `clic en button «Guardar» · ${ZOO}`, true],
  ]);
});

// The width and height of a JPEG's frame header.
function jpegSize(bytes) {
  for (let i = 2; i + 8 < bytes.length;) {
    assert.equal(bytes[i], 0xff, "a JPEG marker");
    const marker = bytes[i + 1];
    if (marker >= 0xc0 && marker <= 0xc3) return { width: bytes.readUInt16BE(i + 7), height: bytes.readUInt16BE(i + 5) };
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  assert.fail("no frame header");
}

// The root position of an X window's top-left corner and of its frame (the window manager's extents).
function placement(xid) {
  const info = execFileSync("xwininfo", ["-id", String(xid)], { encoding: "utf8" });
  const x = Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]);
  const y = Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]);
  const extents = execFileSync("xprop", ["-id", String(xid), "_NET_FRAME_EXTENTS"], { encoding: "utf8" }).match(/= (\d+), (\d+), (\d+), (\d+)/);
  const [left, , top] = extents ? extents.slice(1).map(Number) : [0, 0, 0];
  return { x, y, frameX: x - left, frameY: y - top };
}

test("screenshot of a window is a JPEG of the reported size, and click_xy on its canvas clicks there", async () => {
  const opened = await zoo.open("forms", "Lienzo SDK");
  const window = `w${opened.xid}`;
  const shot = await client.callTool({ name: "screenshot", arguments: { window } });
  assert.equal(shot.isError, false, JSON.stringify(shot.content.map((c) => c.text)));
  assert.equal(shot.content.length, 2);
  const [image, caption] = shot.content;
  assert.equal(image.type, "image");
  assert.equal(image.mimeType, "image/jpeg");
  const bytes = Buffer.from(image.data, "base64");
  assert.equal(bytes.toString("base64"), image.data, "standard padded base64");
  assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8]);
  const { width, height } = jpegSize(bytes);
  assert.equal(caption.text, `Captura de «Lienzo SDK» (${width}x${height} px). Para click_xy usá coordenadas de esta imagen.`);

  // The window is smaller than 1280 pixels: the picture is at its own size, its origin the frame's corner.
  const frame = placement(opened.xid);
  const canvas = placement(opened.child);
  const x = canvas.x + 120 - frame.frameX;
  const y = canvas.y + 40 - frame.frameY;
  const from = zoo.lines.length;
  const clicked = await call("click_xy", { window, x, y });
  assert.equal(clicked.error, false, clicked.text);
  assert.ok(clicked.text.startsWith(`Clic por coordenadas en (${x}, ${y}).\n\nVentana w`), clicked.text.slice(0, 200));
  const [press] = await seen(from, (l) => l.event === "button" && l.type === "press");
  assert.deepEqual([press.button, press.x_root, press.y_root], [1, canvas.x + 120, canvas.y + 40]);
  const activity = JSON.parse((await app.request("GET", "/hub/desktop")).text).activity;
  assert.deepEqual(activity.slice(0, 2).map((a) => [a.tool, a.summary, a.ok]), [
    ["click_xy", `clic en (${x}, ${y}) · Lienzo SDK`, true],
    ["screenshot", "capturó «Lienzo SDK»", true],
  ]);
});

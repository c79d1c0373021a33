// The MCP endpoint through the whole program, on a desktop of its own (tests/desktop-session.sh): real
// opencode started by our core with our configuration content, the fake LLM as its model (declared in the
// test home's opencode.json), the official MCP SDK client, and the GTK test app as a window to find.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll, waitFor } from "../e2e/harness.mjs";
import { newSession, prompt, startPhoneProgram } from "../remote/phone_harness.mjs";
import { connect as connectTo, desktopEndpoint, startZoo, text } from "./mcp_harness.mjs";

const OFF = "El control de la PC está apagado. Pedile al usuario que lo active (en PellMorane: comando «Control de la PC»; " +
  "en el celular: tarjeta «Tu PC») y no intentes otra forma de manejar la interfaz.";
const TOOLS = ["status", "windows", "snapshot", "click", "type", "select", "press_key", "read", "scroll", "screenshot",
  "click_xy", "focus_window", "close_window", "launch"];
const TITLE = "Ventana \"zoo\" de prueba";

let app;
let zoo;
let endpoint; // { url, authorization } as opencode was given them

after(async () => {
  zoo?.child.kill("SIGKILL");
  if (app) await app.fake.close();
  await cleanupAll();
});

before(async () => {
  assert.ok(process.env.DISPLAY, "run under tests/desktop-session.sh");
  app = await startPhoneProgram({ enabled: true });
  const found = await desktopEndpoint(app);
  const config = found.config;
  const desktop = config.mcp.desktop;
  assert.equal(desktop.type, "remote");
  assert.match(desktop.url, /^http:\/\/127\.0\.0\.1:\d+\/mcp\/desktop$/);
  assert.equal(config.mcp.browser.url, desktop.url.replace(/desktop$/, "browser"));
  assert.equal(config.mcp.browser.timeout, 180000);
  assert.equal(desktop.timeout, 120000);
  assert.ok(config.provider?.openai, "the fake provider of the home's opencode.json still holds");
  endpoint = found.endpoint;
  // The test app opens windows on command, one line each, and says so on its output.
  zoo = startZoo();
  await zoo.open("zoo", TITLE);
});

const connect = () => connectTo(endpoint);

test("the SDK client lists the fourteen tools and gets the off refusal for all but status", async () => {
  const client = await connect();
  try {
    assert.equal(client.getServerVersion().name, "pellmorane-desktop");
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), TOOLS);
    const status = await client.callTool({ name: "status", arguments: {} });
    assert.ok(!status.isError);
    assert.match(text(status), /^Control del escritorio: APAGADO \(el usuario tiene que activarlo en PellMorane o desde el celular\)\n/);
    for (const name of TOOLS.slice(1)) {
      const result = await client.callTool({ name, arguments: {} });
      assert.equal(result.isError, true, name);
      assert.equal(text(result), OFF, name);
    }
  } finally {
    await client.close();
  }
  // The SDK's GET for a server stream got our 405, and its initialized notification our 202.
  const get = await fetch(endpoint.url, { headers: { Authorization: endpoint.authorization } });
  assert.equal(get.status, 405);
  assert.equal(get.headers.get("allow"), "POST, DELETE");
});

test("switched on from the phone, the tools see the test app's window", async () => {
  const on = await app.request("POST", "/hub/desktop", { body: { enabled: true, blocked: [] } });
  assert.equal(on.status, 200);
  const status = JSON.parse(on.text);
  assert.equal(status.enabled, true);
  assert.equal(status.available, true);
  assert.ok(status.blocked.includes("bash"), "the phone's patch carries only the switches");
  const info = JSON.parse((await app.request("GET", "/hub/info")).text);
  assert.equal(info.desktop.enabled, true);

  const client = await connect();
  try {
    const windows = text(await client.callTool({ name: "windows", arguments: {} }));
    assert.match(windows, /^- w\d+ "Ventana 'zoo' de prueba" \(zoo_app\)/m);
    const first = text(await client.callTool({ name: "status", arguments: {} })).split("\n")[0];
    assert.equal(first, "Control del escritorio: activado");
    const missing = await client.callTool({ name: "snapshot", arguments: { window: "w99999999999" } });
    assert.equal(text(missing), "la ventana w99999999999 ya no existe: pedí `windows` de nuevo");
    const unknown = await client.callTool({ name: "nada", arguments: {} });
    assert.equal(text(unknown), "no existe la herramienta «nada»");
  } finally {
    await client.close();
  }
  const activity = JSON.parse((await app.request("GET", "/hub/desktop")).text).activity;
  assert.deepEqual(activity.map((a) => [a.tool, a.summary, a.ok]), [["nada", "nada falló", false],
    ["snapshot", "snapshot falló", false]]);
});

test("opencode reaches the desktop tools and hands their results back to the model", async () => {
  const servers = await waitFor("opencode's MCP status", async () => {
    const res = await app.request("GET", "/oc/mcp", { timeoutMs: 5000 });
    if (res.status !== 200) return false;
    const value = JSON.parse(res.text);
    return value.desktop?.status === "connected" ? value : false;
  }, 60000, 500);
  assert.equal(servers.desktop.status, "connected");

  const session = await newSession(app);
  const results = async (line) => {
    const before = app.fake.requests.length;
    await prompt(app, session, line);
    const answered = await waitFor(`the result of ${line}`, async () =>
      app.fake.requests.slice(before).find((r) => r.prompt === line && r.toolResults.length > 0), 120000, 200);
    return answered.toolResults.join("\n");
  };
  assert.match(await results("tool desktop_status {}"), /^Control del escritorio: activado\nSesión: desbloqueada → funciona todo/);
  const windows = await results("tool desktop_windows {}");
  assert.match(windows, /- w\d+ "Ventana 'zoo' de prueba" \(zoo_app\)/);
  const snapshot = await results(`tool desktop_snapshot ${JSON.stringify({ window: "zoo" })}`);
  assert.match(snapshot, /^Ventana w\d+ "Ventana 'zoo' de prueba" \(zoo_app\)\n/);
  assert.match(snapshot, /\[e1\]/);
  const activity = JSON.parse((await app.request("GET", "/hub/desktop")).text).activity;
  assert.equal(activity[0].tool, "snapshot");
  assert.equal(activity[0].summary, `miró «${TITLE}»`);
  assert.ok(!activity.some((a) => a.tool === "status" || a.tool === "windows"));
});

test("read gives an element's whole text, which the snapshot cuts", async () => {
  const client = await connect();
  try {
    const snapshot = text(await client.callTool({ name: "snapshot", arguments: { window: "zoo" } }));
    const ref = (pattern) => {
      const found = new RegExp(`${pattern} \\[(e\\d+)\\]`).exec(snapshot);
      assert.ok(found, `${pattern} in ${snapshot}`);
      return found[1];
    };
    const notes = text(await client.callTool({ name: "read", arguments: { ref: ref('document "Notas"') } }));
    assert.equal(notes.split("\n")[0], "Línea de notas con texto de prueba para leer entera.", notes);
    assert.ok(notes.length >= 1000 && !notes.includes("…"), "the snapshot cuts it, read gives it whole");
    assert.equal(text(await client.callTool({ name: "read", arguments: { ref: ref('edit "Buscar"') } })), "hola");
    const gone = await client.callTool({ name: "read", arguments: { ref: "e999999" } });
    assert.equal(gone.isError, true);
  } finally {
    await client.close();
  }
  const activity = JSON.parse((await app.request("GET", "/hub/desktop")).text).activity;
  assert.deepEqual(activity.slice(0, 3).map((a) => [a.tool, a.summary, a.ok]), [["read", "read falló", false],
    ["read", `leyó texto · ${TITLE}`, true], ["read", `leyó texto · ${TITLE}`, true]]);
});

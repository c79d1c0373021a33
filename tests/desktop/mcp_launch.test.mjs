// A third-party editor driven by the model end to end, on a desktop of its own (tests/desktop-session.sh):
// real opencode started by our core, the fake LLM calling the desktop tools as opencode lists them, and
// mousepad opened by `launch`, written into by `type` and asked to close with unsaved text.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll, run, waitFor } from "../e2e/harness.mjs";
import { newSession, prompt, startPhoneProgram } from "../remote/phone_harness.mjs";
import { desktopEndpoint } from "./mcp_harness.mjs";

const TEXT = "ñandú 😀\nlínea 2";

let app;
let session;
const opened = []; // window ids of what the model opened, ended by pid at the end

after(async () => {
  for (const id of opened) {
    const pid = await run("xprop", ["-id", id, "_NET_WM_PID"], { timeoutMs: 10000 });
    const found = /= (\d+)/.exec(pid.stdout);
    if (found) try { process.kill(Number(found[1]), "SIGKILL"); } catch { /* already gone */ }
  }
  if (app) await app.fake.close();
  await cleanupAll();
});

before(async () => {
  assert.ok(process.env.DISPLAY, "run under tests/desktop-session.sh");
  app = await startPhoneProgram({ enabled: true });
  await desktopEndpoint(app);
  const on = await app.request("POST", "/hub/desktop", { body: { enabled: true } });
  assert.equal(on.status, 200, on.text);
  await waitFor("opencode's desktop MCP entry", async () => {
    try {
      const res = await app.request("GET", "/oc/mcp", { timeoutMs: 5000 });
      return res.status === 200 && JSON.parse(res.text).desktop?.status === "connected";
    } catch { return false; }
  }, 120000, 500);
  session = await newSession(app);
});

// One scripted tool call of the model: the tool's result as opencode handed it back.
async function call(tool, args) {
  const line = `tool ${tool} ${JSON.stringify(args)}`;
  const before = app.fake.requests.length;
  await prompt(app, session, line);
  const answered = await waitFor(`the result of ${line}`, async () =>
    app.fake.requests.slice(before).find((r) => r.prompt === line && r.toolResults.length > 0), 180000, 200);
  await waitFor("the turn to end", async () => {
    const res = await app.request("GET", "/oc/session/status", { timeoutMs: 10000 });
    return res.status === 200 && JSON.parse(res.text)[session]?.type !== "busy";
  }, 60000, 200);
  return answered.toolResults.join("\n");
}

test("the model opens mousepad, writes into it and asks it to close, and sees the save question", async () => {
  const launched = await call("desktop_launch", { app: "mousepad" });
  const line = /^Se abrió - (w\d+) "[^"\n]+" \(mousepad\)/.exec(launched);
  assert.ok(line, launched);
  const window = line[1];
  opened.push(window.slice(1));
  assert.match(launched, new RegExp(`\\n\\nVentana ${window} "[^"\\n]+" \\(mousepad\\)\\n`), launched);
  assert.match(launched, /\n {4}- document \[e\d+\]/, launched);

  // Mousepad may still replace its text view after its window shows (it did under load): a careful
  // agent reads the window again before writing.
  const snapshot = await call("desktop_snapshot", { window });
  const editor = /\n {4}- document \[(e\d+)\]/.exec(snapshot);
  assert.ok(editor, snapshot);
  const typed = await call("desktop_type", { ref: editor[1], text: TEXT });
  assert.match(typed, /^Escribí por accesibilidad en document\.\n\nVentana /, typed);
  assert.equal(await call("desktop_read", { ref: editor[1] }), TEXT);

  const closed = await call("desktop_close_window", { window });
  assert.match(closed, /^Pedí cerrar «[^»]+»\.\nSe abrió una ventana nueva: - w\d+ "[^"\n]+" \(mousepad\)/, closed);
  const dialog = /\nSe abrió una ventana nueva: - (w\d+)/.exec(closed)[1];
  assert.notEqual(dialog, window);
  assert.match(closed, new RegExp(`\\n\\nVentana ${dialog} `), `the dialog's snapshot: ${closed}`);
  const windows = await call("desktop_windows", {});
  assert.match(windows, new RegExp(`^- ${window} `, "m"), "the editor waits for the answer");

  const activity = JSON.parse((await app.request("GET", "/hub/desktop")).text).activity;
  assert.deepEqual(activity.slice(0, 4).map((a) => [a.tool, a.ok]),
    [["close_window", true], ["read", true], ["type", true], ["snapshot", true]]);
  assert.deepEqual([activity[4].tool, activity[4].summary], ["launch", "abrió «mousepad»"]);
});

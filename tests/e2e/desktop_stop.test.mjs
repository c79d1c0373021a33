// "Stop all" through the whole program: real opencode with the fake LLM keeping a session busy, the
// command rows of desktop control, and the phone's POST "/hub/desktop/stop".
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { INVOKE, cleanupAll, run, waitFor } from "./harness.mjs";
import { newSession, prompt, startPhoneProgram } from "../remote/phone_harness.mjs";

let app;
after(async () => {
  await cleanupAll();
  if (app) await app.fake.close();
});

async function invokeRaw(command, args) {
  return run(INVOKE, [app.bridge, command, JSON.stringify(args)], { timeoutMs: 120000 });
}

async function sessionStatus() {
  const res = await app.request("GET", "/oc/session/status", { timeoutMs: 10000 });
  assert.equal(res.status, 200, res.text);
  return JSON.parse(res.text);
}

test("the stop pauses control, aborts the working session once and says so; the rows answer as the table says", async () => {
  app = await startPhoneProgram({ enabled: true });

  const wrong = await invokeRaw("desktop_update", { patch: "x" });
  assert.notEqual(wrong.code, 0);
  assert.equal(wrong.stderr.trim(), "invalid args `patch` for command `desktop_update`: invalid type: string \"x\", " +
    "expected struct DesktopPatch");
  const missing = await invokeRaw("desktop_update", {});
  assert.equal(missing.stderr.trim(), "invalid args `patch` for command `desktop_update`: command desktop_update " +
    "missing required key patch");

  const on = await app.invoke("desktop_update", { patch: { enabled: true } });
  assert.deepEqual(Object.keys(on).slice(0, 3), ["enabled", "paused", "browser"]);
  assert.equal(on.enabled, true);
  assert.equal(on.paused, false);

  const session = await newSession(app);
  await prompt(app, session, "slow 1000 200");
  await waitFor("the session to work", async () => (await sessionStatus())[session]?.type === "busy", 60000, 300);

  assert.equal(await app.invoke("desktop_stop_all"), 1);
  const stopped = await app.invoke("desktop_status");
  assert.equal(stopped.paused, true);
  assert.equal(stopped.activity[0].tool, "stop");
  assert.equal(stopped.activity[0].summary, "el usuario detuvo todo (1 sesión)");
  await waitFor("the session to stop", async () => (await sessionStatus())[session]?.type !== "busy", 60000, 300);

  // The phone's button: nothing left working, control stays paused.
  const phone = await app.request("POST", "/hub/desktop/stop");
  assert.equal(phone.status, 200, phone.text);
  const body = JSON.parse(phone.text);
  assert.deepEqual(Object.keys(body), ["aborted", "desktop"]);
  assert.equal(body.aborted, 0);
  assert.equal(body.desktop.paused, true);
  assert.equal(body.desktop.activity[0].summary, "el usuario detuvo todo (no había sesiones trabajando)");
  assert.equal((await app.request("GET", "/hub/desktop/stop")).status, 404);

  // The bridge of the test tree starts again and reports itself.
  const bridge = await app.invoke("desktop_browser_restart");
  assert.deepEqual(Object.keys(bridge).filter((k) => k !== "error"), ["state", "tools"]);
  assert.equal(bridge.state, "ready", JSON.stringify(bridge));
  assert.ok(bridge.tools > 0);
});

// The real main window under Xvfb (scripts/test starts it with openbox): while the window is in front a
// finished prompt sends nothing; minimised, it notifies the phone. A private session bus per run.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { basename } from "node:path";
import { SESSION_BUS_ARGS, cleanupAll, run, startProcess } from "../e2e/harness.mjs";
import { newSession, noticeUrl, phoneStream, prompt, startPushProgram, waitFor } from "./push_harness.mjs";

after(cleanupAll);

const skip = process.env.DISPLAY ? false : "needs an X display (scripts/test starts Xvfb)";
const CLASS = "^com\\.pellmorane\\.desktop$";
const PHONE_TEST = { body: "Así te va a llegar el aviso cuando el agente termine o te necesite.",
  kind: "test", tag: "test", title: "PellMorane", url: "/" };

const activeWindow = async () => (await run("xdotool", ["getactivewindow"])).stdout.trim();
const windowState = async (id) => (await run("xprop", ["-id", id, "_NET_WM_STATE"])).stdout;

test("a finished prompt is not sent while the window is in front, and is once it is minimised", { skip }, async (t) => {
  const bus = startProcess("dbus-daemon", SESSION_BUS_ARGS);
  const address = await bus.waitForLine(/^unix:/);
  const app = await startPushProgram({ windowed: true, env: { DBUS_SESSION_BUS_ADDRESS: address } });
  t.after(async () => {
    if (!t.passed) console.error(app.program.stderr.slice(-80).join("\n"));
    await app.stop();
  });
  const id = await waitFor("the main window", async () => {
    const found = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(app.program.child.pid),
      "--classname", CLASS]);
    return found.stdout.split("\n").filter(Boolean).at(-1);
  }, 60000);
  await run("xdotool", ["windowactivate", "--sync", id]);
  await waitFor("the window active", async () => (await activeWindow()) === id, 20000);

  await app.subscribe("/ok");
  const phone = await phoneStream(app);
  const session = await newSession(app, phone, "Con la ventana");
  const idles = () => phone.events().filter((e) => e.type === "session.idle" && e.properties.sessionID === session.id).length;
  await prompt(app, session.id, "say primero");
  await phone.until("the first turn's end", () => idles() >= 1, 60000);
  // The phone's own test push, answered only once sent, comes after the first turn's decision.
  const tested = await app.request("POST", "/hub/push/test", { body: { endpoint: app.service.endpoint("/ok") } });
  assert.equal(tested.status, 200, tested.text);
  assert.equal(await activeWindow(), id, "the window stayed in front");

  await run("xdotool", ["windowminimize", "--sync", id]);
  await waitFor("minimised", async () => (await windowState(id)).includes("_NET_WM_STATE_HIDDEN"), 20000);
  await prompt(app, session.id, "say segundo");
  await app.service.waitForPayloads(2, { path: "/ok" });
  assert.deepEqual(app.service.payloads("/ok"), [PHONE_TEST, { body: "Terminó · segundo", kind: "done", tag: session.id,
    title: `Con la ventana · ${basename(app.project)}`, url: noticeUrl(app.project, session.id) }]);
  phone.close();
});

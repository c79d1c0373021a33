// The call for the user's answer, on a desktop of the suite's own (its session bus, Xvfb, openbox and the
// dunst notification daemon, with dbus-monitor recording the Notify calls): a bash call under "ask" shows
// the waiting count and the sticky toast and sends the notice; in the real GTK window the urgency hint is
// set and the title blinks the count; answering through opencode's API stops it all.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  BIN, agentHome, appFolder, cleanupAll, notificationRecorder, onOwnDesktop, opencodeApi, openWorkbench, run, startHeadless, startProcess, waitFor,
} from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";
import { fakeTailscale, freePort } from "../remote/phone_harness.mjs";

const LOOKUP_MS = 150000;
const MODEL = { providerID: "openai", modelID: "fake-model" };
const PERMISSION = { bash: "ask", edit: "ask" };
const NOTICE = "PellMorane necesita tu respuesta";
const BLINK = "● 1 esperando · PellMorane";

if (onOwnDesktop(import.meta.url, "the attention suite on its own desktop")) {
  const fake = await startFakeLlm();
  after(async () => {
    await cleanupAll();
    await fake.close();
  });

  // dunst owns the notification service on this session's bus; dbus-monitor keeps every Notify call.
  const notices = await notificationRecorder();
  const noticeTitles = notices.strings;

  const project = () => mkdtempSync(join(tmpdir(), "pellmorane-attention-"));

  test("a permission request calls the user in the page and by a desktop notice; the answer ends it", async () => {
    const folder = project();
    const app = await startHeadless({ home: agentHome(fake, { project: folder, permission: PERMISSION }) });
    const { page, item, errors } = await openWorkbench(app, LOOKUP_MS);

    const api = await opencodeApi(app, folder);
    const session = await api.request("POST", "/session", { title: "Permiso" });
    await api.request("POST", `/session/${session.id}/prompt_async`, { model: MODEL, parts: [{ type: "text", text: "bash echo hola" }] });
    await item("1 esperando").waitFor({ timeout: 90000 });
    const toast = page.locator(".toast", { hasText: "El agente necesita tu respuesta" });
    await toast.waitFor();
    assert.equal(await toast.locator(".toast-detail").textContent(), "1 permiso sin responder. El agente está esperando.");
    await waitFor("the Notify call", () => noticeTitles().includes(NOTICE), 30000, 200);

    const [request] = await api.request("GET", "/permission");
    await api.request("POST", `/permission/${request.id}/reply`, { reply: "once" });
    await waitFor("the alert to end", async () => (await item("esperando").count()) === 0 && (await toast.count()) === 0, 60000, 200);
    assert.deepEqual(errors, []);
  });

  test("the real window is marked urgent and its title blinks the count until the answer", async () => {
    const folder = project();
    const home = agentHome(fake, { project: folder, permission: PERMISSION });
    // opencode is reached through the phone proxy: the window has no dev bridge.
    const port = await freePort();
    const token = "d".repeat(64);
    mkdirSync(appFolder(home), { recursive: true, mode: 0o700 });
    writeFileSync(join(appFolder(home), "remote.json"), JSON.stringify({ enabled: true, port, token }));
    fakeTailscale(join(home.home, "bin"), port);
    const program = startProcess(BIN, [], { env: { ...home.env, PATH: `${join(home.home, "bin")}:${process.env.PATH}` } });
    // A loaded machine's opencode may take long over a first prompt.
    const oc = async (method, path, body, timeoutMs = 60000) => {
      const res = await fetch(`http://127.0.0.1:${port}/oc${path}`, {
        method, signal: AbortSignal.timeout(timeoutMs), body: body === undefined ? undefined : JSON.stringify(body),
        headers: { Authorization: `Bearer ${token}`, "x-opencode-directory": folder, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : undefined;
    };
    const session = await waitFor("opencode behind the phone proxy", async () => {
      try { return await oc("POST", "/session", { title: "Ventana" }, 5000); } catch { return null; }
    }, LOOKUP_MS, 500);
    const window = await waitFor("the main window", async () => {
      const found = await run("xdotool", ["search", "--onlyvisible", "--pid", String(program.child.pid), "--classname", "^com\\.pellmorane\\.desktop$"]);
      return found.stdout.trim().split("\n").filter(Boolean).at(-1);
    }, 60000, 200);
    const look = async () => {
      const props = await run("xprop", ["-id", window, "WM_HINTS", "_NET_WM_NAME"]);
      const title = /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(props.stdout)?.[1];
      return { urgent: /urgency hint/i.test(props.stdout) || /Urgent/.test(props.stdout), title, raw: props.stdout };
    };

    await oc("POST", `/session/${session.id}/prompt_async`, { model: MODEL, parts: [{ type: "text", text: "bash echo ventana" }] });
    const seen = { urgent: false, blink: false, plain: false };
    await waitFor("urgency and the blinking title", async () => {
      const now = await look();
      seen.urgent ||= now.urgent;
      if (now.title === BLINK) seen.blink = true;
      else if (seen.blink && now.title === "PellMorane") seen.plain = true;
      return seen.urgent && seen.blink && seen.plain;
    }, LOOKUP_MS, 200);

    const [request] = await oc("GET", "/permission");
    await oc("POST", `/permission/${request.id}/reply`, { reply: "once" });
    await waitFor("the urgency to be withdrawn", async () => !(await look()).urgent, 60000, 200);
    // The blink has stopped: the title stays plain over several of its periods.
    for (let i = 0; i < 8; i++) {
      assert.equal((await look()).title, "PellMorane");
      await new Promise((r) => setTimeout(r, 400));
    }
  });
}

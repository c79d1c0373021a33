// Closing the real GTK window on a desktop of the suite's own (session bus, Xvfb, openbox, the dunst
// notification daemon with dbus-monitor recording the Notify calls): with a StatusNotifierWatcher on the
// bus the window goes to the tray, once with the tray notice; with none, no icon could bring it back, so
// closing ends the program.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { join, resolve } from "node:path";
import { BIN, ROOT, agentHome, cleanupAll, notificationRecorder, onOwnDesktop, opencodePid, processEnded, run, startProcess, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const BUILD = process.env.PELLMORANE_BUILD_DIR ? resolve(process.env.PELLMORANE_BUILD_DIR) : join(ROOT, "build");
const WATCHER = process.env.PELLMORANE_SNI_WATCHER || join(BUILD, "tests/core/pm-sni-watcher");
const CLASS = "^com\\.pellmorane\\.desktop$";
const NOTICE = "PellMorane sigue en la bandeja";
const TREE = join(ROOT, "tests/e2e/a11y_tree.py");

if (onOwnDesktop(import.meta.url, "the tray close suite on its own desktop")) {
  const fake = await startFakeLlm();
  after(async () => {
    await cleanupAll();
    await fake.close();
  });

  const recorder = await notificationRecorder();
  const notices = () => recorder.strings().filter((text) => text === NOTICE).length;

  const windows = async (pid, visible = true) =>
    (await run("xdotool", ["search", "--all", ...(visible ? ["--onlyvisible"] : []), "--pid", String(pid), "--classname", CLASS]))
      .stdout.split("\n").filter(Boolean);
  // The window has no dev bridge: the no-project page in the accessibility tree says the page is up, and
  // its close handler with it (registered before the project lookup ends).
  async function pageShown() {
    await waitFor("the no-project page", async () => {
      const result = await run("/usr/bin/python3", [TREE], { timeoutMs: 60000 });
      const nodes = result.stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line));
      return nodes.some((n) => n.role === "heading" && n.name === "PellMorane") && nodes.some((n) => n.role === "push button" && n.name === "Abrir carpeta");
    }, 150000, 500);
  }
  // The close request of the window manager, as its close button sends it.
  async function closeWindow(id) {
    const closed = await run("wmctrl", ["-i", "-c", id]);
    assert.equal(closed.code, 0, closed.stderr);
  }
  test("with a tray host, closing hides to the tray, with one notice; the tray brings the window back", async () => {
    const watcher = startProcess(WATCHER, ["serve"]);
    await watcher.waitForLine(/^ready$/);
    const tray = (...args) => run(WATCHER, args);
    const app = startProcess(BIN, [], { env: agentHome(fake).env });
    await watcher.waitForLine(/^registered /, 60000);
    const [id] = await waitFor("the window", async () => { const ids = await windows(app.child.pid); return ids.length ? ids : null; }, 60000);
    await pageShown();

    await closeWindow(id);
    await waitFor("the window unmapped", async () => (await windows(app.child.pid)).length === 0, 30000);
    await waitFor("the tray notice", () => notices() === 1, 30000, 200);

    const opened = await tray("click", "Abrir PellMorane");
    assert.equal(opened.code, 0, opened.stderr);
    await waitFor("the window shown again", async () => (await windows(app.child.pid)).length === 1, 30000);

    await closeWindow(id);
    await waitFor("the window unmapped again", async () => (await windows(app.child.pid)).length === 0, 30000);
    assert.equal(app.child.exitCode, null, "the program runs on in the tray");
    // Round trips through the page after the second close: had it sent a notice, it would be recorded by now.
    const reopened = await tray("click", "Abrir PellMorane");
    assert.equal(reopened.code, 0, reopened.stderr);
    await waitFor("the window shown once more", async () => (await windows(app.child.pid)).length === 1, 30000);
    assert.equal(notices(), 1);

    // The tray's quit with nothing unsaved ends it through app_quit.
    const quit = await tray("click", "Salir de PellMorane");
    assert.equal(quit.code, 0, quit.stderr);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    await watcher.stop();
  });

  test("without a tray host, closing the window ends the program with 0 and leaves no opencode", async () => {
    const app = startProcess(BIN, [], { env: agentHome(fake).env });
    const [id] = await waitFor("the window", async () => { const ids = await windows(app.child.pid); return ids.length ? ids : null; }, 60000);
    await pageShown();
    const opencode = await waitFor("opencode", () => opencodePid(app.child.pid), 60000);
    await closeWindow(id);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    await waitFor("opencode to end", () => processEnded(opencode), 20000);
    assert.equal(notices(), 1, "no notice for a window that was not hidden");
  });
}

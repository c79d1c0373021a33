// The real GTK window on a desktop of its own (Xvfb, openbox, a D-Bus session with the accessibility
// bus): it loads the embedded workbench from its custom scheme, its accessibility tree shows the
// no-project page, and a stored zoom narrows the page's CSS width by that factor (the document's width on
// screen over the side bar's, whose CSS width is known).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { BIN, CHECKS_BIN, ROOT, agentHome, onOwnDesktop, opencodePid, startProcess, run, sleep, cleanupAll } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

// Outside its own desktop the suite starts one and runs itself there.
if (onOwnDesktop(import.meta.url, "the workbench window suite on its own desktop")) {
  // The agent's models come from the fake LLM, so the workbench shows instead of the onboarding.
  const fake = await startFakeLlm();
  after(async () => {
    await cleanupAll();
    await fake.close();
  });

  const TREE = join(ROOT, "tests/e2e/a11y_tree.py");
  async function tree() {
    // Debian's python, where python3-pyatspi installs.
    const result = await run("/usr/bin/python3", [TREE], { timeoutMs: 60000 });
    return result.stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line));
  }
  async function untilTree(what, pick, timeoutMs = 150000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const nodes = await tree();
      const found = pick(nodes);
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no ${what} in the accessibility tree: ${JSON.stringify(nodes.slice(0, 80))}`);
      await sleep(500);
    }
  }
  async function visibleWindow(pid) {
    for (let i = 0; i < 300; i++) {
      const found = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--classname", "^com\\.pellmorane\\.desktop$"]);
      if (found.stdout.trim()) return found.stdout.trim().split("\n").at(-1);
      await sleep(100);
    }
    throw new Error("no window");
  }

  // The side bar: 270 CSS pixels wide at start, whatever the zoom, in a window this size.
  const SIDE_BAR = "Explorador";
  const SIDE_BAR_WIDTH = 270;

  // The no-project page's heading and button, and the page's CSS width from a button of known width.
  async function workbench(home) {
    const app = startProcess(BIN, [], { env: home.env });
    await visibleWindow(app.child.pid);
    const nodes = await untilTree("no-project page", (all) =>
      all.some((n) => n.role === "heading" && n.name === "PellMorane") && all.some((n) => n.role === "push button" && n.name === "Abrir carpeta") ? all : null);
    const side = nodes.find((n) => n.name === SIDE_BAR && n.role !== "push button" && n.width > 100);
    const frame = nodes.filter((n) => n.role === "document web").at(-1);
    assert.ok(side && frame, `the side bar and the document in the tree: ${JSON.stringify(nodes.filter((n) => n.width > 100))}`);
    await app.stop();
    return (frame.width * SIDE_BAR_WIDTH) / side.width;
  }

  test("the window shows the embedded workbench, and a stored zoom narrows its CSS width", async () => {
    const home = agentHome(fake);
    const plain = await workbench(home);

    const store = startProcess(CHECKS_BIN, ["--page", "/bridge-check.html?zoom=1.5"], { env: home.env });
    await visibleWindow(store.child.pid);
    for (let i = 0; ; i++) {
      const named = await run("xdotool", ["search", "--onlyvisible", "--name", "^bridge-check ok$"]);
      if (named.stdout.trim()) break;
      if (i > 300) throw new Error("bridge-check did not store the zoom");
      await sleep(100);
    }
    await store.stop();

    const zoomed = await workbench(home);
    // Screen pixels are whole: the side bar's width is known to within one of them.
    assert.ok(Math.abs(plain / zoomed - 1.5) <= 0.02, `CSS width ${zoomed} against ${plain} without zoom`);
  });

  test("the connection item follows a killed opencode to the one started anew", async () => {
    const app = startProcess(BIN, [], { env: agentHome(fake).env });
    await visibleWindow(app.child.pid);
    const named = (name) => (all) => all.some((n) => n.name === name);
    await untilTree("the connection item", named("opencode"));
    const pid = opencodePid(app.child.pid);
    assert.ok(pid, "no opencode child");
    process.kill(pid, "SIGKILL");
    await untilTree("the item of a lost connection", named("desconectado"));
    await untilTree("the connection item again", named("opencode"));
    await app.stop();
  });
}

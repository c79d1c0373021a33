// Terminals through the page: real Chromium, the headless program's dev bridge, a page channel and the
// user's real shells.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startHeadless, launchChromium, cleanupAll } from "./harness.mjs";

after(cleanupAll);

// `onEvent: "channel"` stands for a fresh page channel that drops its messages.
const call = (page, cmd, args) =>
  page.evaluate(([cmd, args]) => {
    if (args.onEvent === "channel") args.onEvent = new window.__PELLMORANE__.Channel(() => {});
    return window.__PELLMORANE__.invoke(cmd, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  }, [cmd, args]);

// Waits for `needle` in the terminal's output after `from` characters; answers the output's length.
async function output(page, id, needle, from = 0) {
  await page.waitForFunction(([id, needle, from]) => window.__terms[id].data.indexOf(needle, from) >= 0, [id, needle, from], { timeout: 15000 });
  return page.evaluate((id) => window.__terms[id].data.length, id);
}

test("the page runs a shell, types into it, resizes it and hears its end", async () => {
  const app = await startHeadless({ env: { SHELL: "/bin/bash" } });
  const project = join(app.home.home, "project");
  mkdirSync(project, { recursive: true });
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => typeof window.__PELLMORANE__?.invoke === "function", null, { timeout: 20000 });

  const shells = await call(page, "terminal_shells", {});
  assert.equal(shells.ok, true, shells.error);
  assert.deepEqual(Object.keys(shells.value[0]), ["id", "name", "path"]);
  assert.deepEqual(shells.value[0], { id: "bash", name: "Bash", path: "/bin/bash" });
  assert.equal(shells.value.at(-1).id, "sh");

  const spawned = await page.evaluate(async ([cwd, shell]) => {
    window.__terms = { one: { data: "", exits: [] } };
    const term = window.__terms.one;
    const channel = new window.__PELLMORANE__.Channel((message) => {
      if (message.kind === "data") term.data += message.data;
      else term.exits.push(message);
    });
    return window.__PELLMORANE__.invoke("terminal_spawn", { args: { id: "one", cwd, shell }, onEvent: channel })
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  }, [project, shells.value[0].id]);
  assert.deepEqual(spawned, { ok: true, value: null });

  assert.deepEqual(await call(page, "terminal_write", { id: "one", data: "echo $PELLMORANE $((6*7))\r" }), { ok: true, value: null });
  let seen = await output(page, "one", "1 42");
  assert.deepEqual(await call(page, "terminal_resize", { id: "one", cols: 100, rows: 30 }), { ok: true, value: null });
  await call(page, "terminal_write", { id: "one", data: "stty size\r" });
  await output(page, "one", "30 100", seen);

  const cases = [
    { name: "missing cwd", cmd: "terminal_spawn", args: { args: { id: "two" }, onEvent: "channel" }, error: "invalid args `args` for command `terminal_spawn`: missing field `cwd`" },
    { name: "folder missing", cmd: "terminal_spawn", args: { args: { id: "two", cwd: join(project, "nope") }, onEvent: "channel" }, error: `la carpeta no existe: ${join(project, "nope")}` },
    { name: "unknown terminal", cmd: "terminal_write", args: { id: "two", data: "x" }, error: "la terminal ya no existe" },
    { name: "rows out of range", cmd: "terminal_resize", args: { id: "one", cols: 80, rows: 70000 }, error: null },
  ];
  for (const c of cases) {
    const answer = await call(page, c.cmd, c.args);
    assert.equal(answer.ok, false, c.name);
    if (c.error) assert.equal(answer.error, c.error, c.name);
    else assert.match(answer.error, /^invalid args `rows` for command `terminal_resize`: /, c.name);
  }
  assert.deepEqual(await call(page, "terminal_kill", { id: "two" }), { ok: true, value: null });

  assert.deepEqual(await call(page, "terminal_kill_all", {}), { ok: true, value: null });
  await page.waitForFunction(() => window.__terms.one.exits.length === 1, null, { timeout: 15000 });
  assert.deepEqual(await page.evaluate(() => window.__terms.one.exits), [{ kind: "exit", code: 129 }]);
  assert.deepEqual(await call(page, "terminal_write", { id: "one", data: "x" }), { ok: false, error: "la terminal ya no existe" });
});

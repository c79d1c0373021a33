// The program's command table as the page meets it: real Chromium on the headless program's dev bridge.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { startHeadless, launchChromium, cleanupAll } from "./harness.mjs";

after(cleanupAll);

async function openPage() {
  const app = await startHeadless();
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => typeof window.__PELLMORANE__?.invoke === "function", null, { timeout: 20000 });
  // Each call settles as { ok, value } so a rejection's text can be compared.
  const call = (cmd, args) =>
    page.evaluate(
      ([cmd, args]) => window.__PELLMORANE__.invoke(cmd, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: error })),
      [cmd, args],
    );
  return { app, page, call };
}

test("names match exactly, arguments are read by key, unknown keys are ignored", async () => {
  const { call } = await openPage();
  const cases = [
    ["capital letter", "Git_status", { worktree: "/" }, { ok: false, value: "Command Git_status not found" }],
    ["trailing blank", "recent_projects ", {}, { ok: false, value: "Command recent_projects  not found" }],
    ["a name the table does not have", "desktop_stop", {}, { ok: false, value: "Command desktop_stop not found" }],
    ["missing key", "autostart_set", {}, { ok: false, value: "command autostart_set missing required key enabled" }],
    ["wrong type", "autostart_set", { enabled: "yes" }, {
      ok: false, value: 'invalid args `enabled` for command `autostart_set`: invalid type: string "yes", expected a boolean',
    }],
    ["unknown keys", "autostart_get", { enabled: 1, extra: { a: [] } }, { ok: true, value: false }],
    ["recent projects", "recent_projects", {}, { ok: true, value: [] }],
  ];
  for (const [name, cmd, args, expected] of cases) {
    assert.deepEqual(await call(cmd, args), expected, name);
  }
});

test("server_config answers the record in its declared key order", async () => {
  const { call } = await openPage();
  const answer = await call("server_config", {});
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.deepEqual(Object.keys(answer.value), ["url", "username", "password", "worktree"]);
  assert.match(answer.value.url, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(answer.value.username, "opencode");
  assert.match(answer.value.password, /^[0-9a-f]{32}$/);
  assert.equal(answer.value.worktree, "");
  assert.deepEqual(await call("server_config", {}), answer, "the same server while it runs");
});

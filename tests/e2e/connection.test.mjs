// The page's opencode connection (through a check page) against the real opencode the headless program
// starts: the readiness wait, the project folder, opencode's own error texts, the event stream, the
// request table against opencode's /doc, and a new opencode after the first one is killed.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { CHECKS_BIN, startHeadless, launchChromium, cleanupAll, opencodePid, waitFor } from "./harness.mjs";

after(cleanupAll);

const auth = (config) => ({ Authorization: `Basic ${Buffer.from(`${config.username}:${config.password}`).toString("base64")}` });
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

test("the page reaches the real opencode through its connection", async () => {
  const app = await startHeadless({ bin: CHECKS_BIN });
  const folder = join(app.home.home, "Proyecto ñ #1+2");
  mkdirSync(folder);
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(`${app.origin}/connection-check.html?key=${app.key}`);
  await page.waitForFunction(() => document.title === "connection-check ready", null, { timeout: 30000 });
  const check = (method, ...args) => page.evaluate(([m, a]) => window.connectionCheck[m](...a), [method, args]);
  const invoke = (command, args) => page.evaluate(([c, a]) => window.__PELLMORANE__.invoke(c, a), [command, args]);

  await invoke("set_server_worktree", { path: folder });
  // The first request waits until the fresh opencode answers.
  const first = await check("request", "GET", "/session");
  assert.equal(first.ok, true, JSON.stringify(first));
  const config = await invoke("server_config");
  assert.equal(config.worktree, folder);

  const created = await check("call", "sessionCreate", { body: { title: "prueba" }, throwOnError: true });
  assert.equal(created.ok, true, JSON.stringify(created));
  const listed = await (await fetch(`${config.url}/session?${new URLSearchParams({ directory: folder })}`, { headers: auth(config) })).json();
  assert.ok(listed.some((s) => s.id === created.value.id && s.directory === folder), JSON.stringify(listed));

  const missing = await check("request", "GET", "/session/ses_no_existe/message");
  const direct = await fetch(`${config.url}/session/ses_no_existe/message?${new URLSearchParams({ directory: folder })}`, { headers: auth(config) });
  const body = await direct.text();
  let expected = body || direct.statusText;
  try { const json = JSON.parse(body); expected = json?.data?.message || json?.message || expected; } catch { /* plain text */ }
  assert.equal(direct.ok, false);
  assert.deepEqual(missing, { ok: false, error: expected });

  const events = await check("events", 1);
  assert.equal(events.ok, true, JSON.stringify(events));
  assert.equal(events.value[0].type, "server.connected");

  const doc = await (await fetch(`${config.url}/doc`, { headers: auth(config) })).json();
  const shape = (path) => path.replace(/\{[^}]+\}/g, "{}");
  const documented = new Set(Object.entries(doc.paths).flatMap(([path, methods]) => Object.keys(methods).map((m) => `${m.toUpperCase()} ${shape(path)}`)));
  const table = await check("requestTable");
  const undocumented = table.map((r) => `${r.method} ${shape(r.path)}`).filter((r) => !documented.has(r));
  assert.deepEqual(undocumented, []);

  // opencode ends: the next request finds the one the core starts anew, the module as it is.
  const before = (await check("connection")).value.baseUrl;
  const pid = opencodePid(app.child.pid);
  assert.ok(pid, "no opencode child");
  process.kill(pid, "SIGKILL");
  await waitFor("opencode to end", () => !alive(pid), 15000);
  const again = await check("request", "GET", "/session");
  assert.equal(again.ok, true, JSON.stringify(again));
  const now = (await check("connection")).value.baseUrl;
  assert.notEqual(now, before);
});

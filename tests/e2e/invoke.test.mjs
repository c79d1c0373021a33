// scripts/invoke against a headless program: answers, and the bridge's refusals word for word.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { INVOKE, startHeadless, run, cleanupAll } from "./harness.mjs";

after(cleanupAll);

test("invoke answers commands and prints the bridge's error texts", async () => {
  const app = await startHeadless();
  const cases = [
    { name: "trivial command", args: ["plugin:app|version"], code: 0, stdout: '"0.2.0"\n' },
    { name: "product name", args: ["plugin:app|name"], code: 0, stdout: '"pellmorane"\n' },
    { name: "unknown command", args: ["nope"], code: 1, stderr: "Command nope not found\n" },
    { name: "capital letter", args: ["Git_status"], code: 1, stderr: "Command Git_status not found\n" },
    { name: "trailing blank", args: ["git_status "], code: 1, stderr: "Command git_status  not found\n" },
    { name: "plugin not granted", args: ["plugin:autostart|enable"], code: 1, stderr: "Command plugin:autostart|enable not allowed by ACL\n" },
    { name: "spawn not granted", args: ["plugin:shell|spawn", "{}"], code: 1, stderr: "Command plugin:shell|spawn not allowed by ACL\n" },
    { name: "granted but unknown", args: ["plugin:path|join"], code: 1, stderr: "Command plugin:path|join not found\n" },
    { name: "missing argument", args: ["plugin:event|listen", "{}"], code: 1, stderr: "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event\n" },
    { name: "wrong argument type", args: ["plugin:event|listen", '{"event":5,"handler":1}'], code: 1, stderr: "invalid args `event` for command `plugin:event|listen`: invalid type: integer `5`, expected a string\n" },
    { name: "refused URL scheme", args: ["plugin:opener|open_url", '{"url":"javascript:alert(1)"}'], code: 1, stderr: "Not allowed to open url javascript:alert(1)\n" },
  ];
  for (const c of cases) {
    const res = await run(INVOKE, [app.url, ...c.args]);
    assert.equal(res.code, c.code, `${c.name}: ${res.stderr}`);
    if (c.stdout !== undefined) assert.equal(res.stdout, c.stdout, c.name);
    if (c.stderr !== undefined) assert.equal(res.stderr, c.stderr, c.name);
  }
  // Malformed JSON gets an error, and the program goes on answering.
  const broken = await run(INVOKE, [app.url, "plugin:app|version", '{"a":']);
  assert.equal(broken.code, 1);
  assert.match(broken.stderr, /line 1 column/);
  const after = await run(INVOKE, [app.url, "plugin:app|version"]);
  assert.equal(after.stdout, '"0.2.0"\n');
});

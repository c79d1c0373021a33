// scripts/invoke against a headless program: answers, and the bridge's refusals word for word.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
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

// "-" reads the arguments from standard input: a 5 MiB patch would not fit on a command line.
test("invoke takes large JSON arguments from standard input", async () => {
  const app = await startHeadless();
  const repo = join(app.home.home, "repo");
  mkdirSync(repo);
  execFileSync("git", ["init", "-q", repo]);
  const lines = 120000;
  const body = Array.from({ length: lines }, (_, i) => `+line ${String(i).padStart(6, "0")} of a large patch sent on stdin\n`).join("");
  const patch = `diff --git a/big.txt b/big.txt\nnew file mode 100644\n--- /dev/null\n+++ b/big.txt\n@@ -0,0 +1,${lines} @@\n${body}`;
  assert.ok(patch.length > 5 * 1024 * 1024, `patch of ${patch.length} bytes`);
  const args = JSON.stringify({ worktree: repo, patch, cached: false, reverse: false });
  const res = await new Promise((resolveRun) => {
    const child = execFile(INVOKE, [app.url, "git_apply_patch", "-"], { maxBuffer: 1 << 20, timeout: 60000 },
      (error, stdout, stderr) => resolveRun({ code: error ? error.code : 0, stdout, stderr }));
    child.stdin.end(args);
  });
  assert.equal(res.code, 0, res.stderr);
  assert.equal(res.stdout, "null\n");
  const written = readFileSync(join(repo, "big.txt"), "utf8");
  assert.equal(written.split("\n").length - 1, lines);
});

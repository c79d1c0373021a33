// Search and replace through the page: real Chromium, the headless program's dev bridge and a fixture
// git repository, checked with git itself.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startHeadless, launchChromium, cleanupAll } from "./harness.mjs";

after(cleanupAll);

const call = (page, cmd, args) =>
  page.evaluate(([cmd, args]) => window.__PELLMORANE__.invoke(cmd, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })), [cmd, args]);

test("the page searches a project, replaces in the files it found, and a catastrophic pattern is refused", async () => {
  const app = await startHeadless();
  const project = join(app.home.home, "project");
  const git = (...args) => execFileSync("git", args, { cwd: project, env: { ...process.env, ...app.home.env }, encoding: "utf8" });
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "src/a.rs"), "let foo = 1;\n");
  writeFileSync(join(project, "src/b.rs"), "fn foo() {}\nfoo();\n");
  writeFileSync(join(project, "c.txt"), "nothing here\n");
  writeFileSync(join(project, "d.txt"), "a".repeat(40) + "!\n");
  git("init", "-q");
  git("-c", "user.name=t", "-c", "user.email=t@t", "add", ".");
  git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "start");

  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => typeof window.__PELLMORANE__?.invoke === "function", null, { timeout: 20000 });

  const query = { root: project, query: "foo", regex: false, caseSensitive: true, wholeWord: false, include: "", exclude: "", maxResults: null };
  const found = await call(page, "search_text", { query });
  assert.equal(found.ok, true, found.error);
  assert.deepEqual(Object.keys(found.value), ["files", "total", "truncated", "searched"]);
  assert.deepEqual(found.value.files.map((f) => f.path).sort(), ["src/a.rs", "src/b.rs"]);
  assert.equal(found.value.total, 3);
  assert.equal(found.value.searched, 4);
  assert.deepEqual(Object.keys(found.value.files[0].matches[0]), ["line", "col", "colEnd", "text", "ranges"]);

  // The streamed form: its batches, joined, are the same files in the same order; its answer the counts.
  const streamed = await page.evaluate((query) => new Promise((resolve) => {
    const batches = [];
    const onBatch = new window.__PELLMORANE__.Channel((batch) => batches.push(batch));
    window.__PELLMORANE__.invoke("search_text_stream", { query, onBatch }).then(
      (answer) => resolve({ ok: true, answer, batches }), (error) => resolve({ ok: false, error }));
  }), query);
  assert.equal(streamed.ok, true, streamed.error);
  assert.deepEqual(streamed.answer, { files: [], total: 3, truncated: false, searched: 4 });
  assert.deepEqual(streamed.batches.flatMap((b) => b.files), found.value.files);
  assert.equal(streamed.batches.at(-1).total, 3);

  const paths = found.value.files.map((f) => f.path);
  const replaced = await call(page, "search_replace", { request: { query, replacement: "bar", paths } });
  assert.deepEqual(replaced, { ok: true, value: { files: 2, replacements: 3 } });
  const changed = git("diff", "--stat", "--name-only").trim().split("\n").sort();
  assert.deepEqual(changed, ["src/a.rs", "src/b.rs"]);

  const catastrophic = await call(page, "search_text", { query: { ...query, query: "(a+)+$", regex: true } });
  assert.equal(catastrophic.ok, false);
  assert.equal(catastrophic.error,
    "la búsqueda cuesta demasiado con esta expresión regular: es válida, pero llegó al límite del motor; probá con una más simple");
  const missing = await call(page, "search_text", { query: { root: project, regex: false } });
  assert.equal(missing.ok, false);
  assert.match(missing.error, /^invalid args `query` for command `search_text`: /);
  const negative = await call(page, "search_text", { query: { ...query, maxResults: -1 } });
  assert.match(negative.error, /^invalid args `query` for command `search_text`: /);
});

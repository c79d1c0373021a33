// The file commands and the folder watcher through the page: real Chromium, the headless program's
// dev bridge, a fixture project on disk and GIO's trash inside the test's own home.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, lstatSync, statSync, symlinkSync, chmodSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startHeadless, launchChromium, cleanupAll } from "./harness.mjs";

after(cleanupAll);

async function openPage(app) {
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => typeof window.__PELLMORANE__?.invoke === "function", null, { timeout: 20000 });
  await page.evaluate(async () => {
    window.__changes = [];
    await window.__PELLMORANE__.listen("fs://changed", (event) => window.__changes.push(event.payload));
  });
  return page;
}

const call = (page, cmd, args) =>
  page.evaluate(([cmd, args]) => window.__PELLMORANE__.invoke(cmd, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })), [cmd, args]);

// Resolves with the changes so far once one names `path` (or has the git flag when `git`).
async function changeFor(page, path, { git = false } = {}) {
  await page.waitForFunction(([path, git]) => window.__changes.some((c) => (git ? c.git : c.paths.includes(path))), [path, git], { timeout: 15000 });
  return page.evaluate(() => window.__changes.splice(0));
}

test("the page lists, reads, saves and trashes files and hears of each change", async () => {
  const app = await startHeadless();
  const project = join(app.home.home, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  mkdirSync(join(project, "node_modules/pkg"), { recursive: true });
  writeFileSync(join(project, ".gitignore"), "*.log\n");
  writeFileSync(join(project, "src/main.rs"), "fn main() {}\n");
  writeFileSync(join(project, "debug.log"), "x");
  writeFileSync(join(project, "run.sh"), "#!/bin/sh\necho hola\n");
  chmodSync(join(project, "run.sh"), 0o755);
  writeFileSync(join(project, "real.toml"), "a = 1\n");
  symlinkSync("real.toml", join(project, "config.toml"));
  writeFileSync(join(project, "old.txt"), "viejo");
  const page = await openPage(app);

  assert.deepEqual(await call(page, "watch_start", { root: project }), { ok: true, value: null });

  const listing = await call(page, "fs_read_dir", { dir: project });
  assert.equal(listing.ok, true, listing.error);
  assert.deepEqual(listing.value.map((e) => [e.name, e.is_dir, e.heavy]), [
    ["node_modules", true, true], ["src", true, false], [".gitignore", false, false], ["config.toml", false, false],
    ["debug.log", false, false], ["old.txt", false, false], ["real.toml", false, false], ["run.sh", false, false],
  ]);
  assert.deepEqual(Object.keys(listing.value[0]), ["name", "path", "is_dir", "heavy", "size"]);
  assert.equal(listing.value[1].path, `${project}/src`);
  // Listed in pages: the same entries in the same order, each page with the folder's count.
  const pages = await page.evaluate((dir) => new Promise((resolve) => {
    const got = [];
    const onPage = new window.__PELLMORANE__.Channel((p) => got.push(p));
    window.__PELLMORANE__.invoke("fs_read_dir_pages", { dir, onPage }).then((total) => resolve({ total, got }), (error) => resolve({ error }));
  }), project);
  assert.equal(pages.total, listing.value.length, pages.error);
  assert.deepEqual(pages.got.flatMap((p) => p.entries), listing.value);
  assert.ok(pages.got.every((p) => p.total === listing.value.length));
  const gone = await page.evaluate((dir) => window.__PELLMORANE__.invoke("fs_read_dir_pages", { dir, onPage: new window.__PELLMORANE__.Channel(() => {}) })
    .then(() => null, (error) => error), `${project}/nada`);
  assert.equal(gone, (await call(page, "fs_read_dir", { dir: `${project}/nada` })).error);

  const files = await call(page, "fs_list_files", { root: project });
  assert.deepEqual(files.value, [".gitignore", "old.txt", "real.toml", "run.sh", "src/main.rs"]);

  const read = await call(page, "fs_read_file", { file: join(project, "src/main.rs") });
  assert.deepEqual(Object.keys(read.value), ["content", "bom", "size", "mtime"]);
  assert.equal(read.value.content, "fn main() {}\n");

  for (const [name, content] of [["run.sh", "#!/bin/sh\necho chau\n"], ["config.toml", "a = 2\n"]]) {
    const file = join(project, name);
    const saved = await call(page, "fs_write_file", { file, content, bom: null });
    assert.equal(saved.ok, true, saved.error);
    const stat = await call(page, "fs_stat", { file });
    assert.equal(saved.value, stat.value.mtime, name);
    const changes = await changeFor(page, name === "config.toml" ? join(project, "real.toml") : file);
    for (const change of changes) {
      assert.equal(change.root, project);
      assert.equal(change.git, false);
      for (const path of change.paths) assert.doesNotMatch(path, /\.pellmorane-.*\.tmp$/);
    }
  }
  assert.equal(statSync(join(project, "run.sh")).mode & 0o777, 0o755);
  assert.equal(lstatSync(join(project, "config.toml")).isSymbolicLink(), true);
  assert.equal(readFileSync(join(project, "real.toml"), "utf8"), "a = 2\n");
  assert.deepEqual(readdirSync(project).filter((n) => n.includes(".pellmorane-")), []);

  const trashed = await call(page, "fs_delete", { paths: [join(project, "old.txt"), join(project, "missing.txt")] });
  assert.deepEqual(trashed, { ok: true, value: null });
  await changeFor(page, join(project, "old.txt"));
  assert.equal(existsSync(join(project, "old.txt")), false);
  const trash = join(app.home.env.XDG_DATA_HOME, "Trash");
  assert.equal(readFileSync(join(trash, "files/old.txt"), "utf8"), "viejo");
  assert.match(readFileSync(join(trash, "info/old.txt.trashinfo"), "utf8"), new RegExp(`^Path=${project}/old.txt$`, "m"));

  const cases = [
    { name: "missing file", cmd: "fs_read_file", args: { file: join(project, "nope") }, error: `el archivo no existe: ${join(project, "nope")}` },
    { name: "not a folder", cmd: "watch_start", args: { root: join(project, "run.sh") }, error: `la carpeta no existe: ${join(project, "run.sh")}` },
    { name: "existing name", cmd: "fs_rename", args: { from: join(project, "run.sh"), to: join(project, "real.toml") }, error: `ya existe: ${join(project, "real.toml")}` },
    { name: "invalid path", cmd: "fs_write_file", args: { file: "/", content: "" }, error: "ruta inválida" },
  ];
  for (const c of cases) assert.deepEqual(await call(page, c.cmd, c.args), { ok: false, error: c.error }, c.name);

  // The failed watch_start above kept the watcher: a new file is still reported.
  writeFileSync(join(project, "src/new.rs"), "");
  await changeFor(page, join(project, "src/new.rs"));
  assert.deepEqual(await call(page, "watch_stop", {}), { ok: true, value: null });
});

// The explorer and the editor in Chromium against the real program headless: real files in a real git
// repository, the real file commands and watcher, and the real opencode editing files through the fake
// model while they are open.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BIN, INVOKE, activeEditorLines, cleanupAll, gitRepo, launchChromium, run, startProcess, tempHome, waitFor } from "./harness.mjs";
import { offlineEnv, opencodeConfig, startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const BOM = "\uFEFF";
let app;
let fake;

// The fake model's listening server would keep the suite's process alive after its last test.
after(async () => {
  await cleanupAll();
  await fake?.close();
});

before(async () => {
  fake = await startFakeLlm();
  const { env } = tempHome();
  mkdirSync(join(env.XDG_CONFIG_HOME, "opencode"), { recursive: true });
  const config = opencodeConfig(fake.port, { providerId: "openai", permission: { edit: "allow", bash: "ask" } });
  config.provider.openai.whitelist = ["fake-model"];
  config.model = config.small_model = "openai/fake-model";
  writeFileSync(join(env.XDG_CONFIG_HOME, "opencode/opencode.json"), JSON.stringify(config));

  const { dir, git } = gitRepo();
  const files = {
    "crlf.txt": `${BOM}uno\r\ndos\r\n`,
    "README.md": "# Upper\n",
    "readme.md": "# lower\n",
    "src/a.ts": "export const a = 1;\n",
    "src2/a.ts": "export const a = 2;\n",
    "clean.ts": "const one = 1;\nconst two = 2;\nconst three = 3;\nconst four = 4;\n",
    "dirty.ts": "let value = 1;\n",
    "pinned.ts": "let pinned = 0;\n",
    "other.ts": "let other = 0;\n",
    "blob.bin": "PK\u0000\u0000binary",
    "layers.ts": "export const layered = \"una línea para elegir\";\n",
  };
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, ".."), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  await git("init", "-q", "-b", "main");
  await git("add", "-A");
  await git("commit", "-qm", "start");

  const program = startProcess(BIN, ["--headless"], { env: { ...env, ...offlineEnv(fake.port), PELLMORANE_LOG: "warn" } });
  const url = (await program.waitForLine(/^dev-bridge /, 30000)).slice("dev-bridge ".length);
  const invoke = async (command, args = {}) => {
    const res = await run(INVOKE, [url, command, JSON.stringify(args)], { timeoutMs: 120000 });
    if (res.code !== 0) throw new Error(res.stderr.trim());
    return res.stdout.trim() ? JSON.parse(res.stdout) : null;
  };
  await invoke("set_server_worktree", { path: dir });

  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.addInitScript(() => {
    localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" }));
  });
  await page.goto(url);
  await page.locator(".explorer-tree .tree-row").first().waitFor({ timeout: LOOKUP_MS });
  app = { page, dir, invoke, url, fake };
});

const row = (name) => app.page.locator(`.tree-row[data-path="${join(app.dir, name)}"]`);
const tab = (name) => app.page.locator(`.tab[title="${join(app.dir, name)}"]`);
const tabLabels = (group = app.page) => group.locator(".tab .tab-label").allTextContents();
// The active group's editor text, line by line as CodeMirror draws it (the test files are short).
const editorText = async () => (await activeEditorLines(app.page)).join("\n");
const disk = (name) => readFileSync(join(app.dir, name), "utf8");

async function openPinned(name) {
  await row(name).dblclick();
  await app.page.locator(`.tab[title="${join(app.dir, name)}"]:not(.preview)`).waitFor();
  await app.page.locator(".editor-group .cm-host:visible .cm-content").first().waitFor();
}

// opencode's own session, asked through its API in the project's folder.
async function agent(prompt) {
  const server = await app.invoke("server_config");
  const call = async (method, path, body) => {
    const response = await fetch(`${server.url}${path}?directory=${encodeURIComponent(app.dir)}`, {
      method, signal: AbortSignal.timeout(120000),
      headers: { Authorization: "Basic " + Buffer.from(`${server.username}:${server.password}`).toString("base64"), "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  const session = await waitFor("opencode to answer", async () => {
    try { return await call("POST", "/session", {}); } catch { return null; }
  }, LOOKUP_MS, 1000);
  await call("POST", `/session/${session.id}/message`, { model: { providerID: "openai", modelID: "fake-model" }, parts: [{ type: "text", text: prompt }] });
  return (await call("GET", `/session/${session.id}/message`));
}

test("open, preview, edit and save in the file's own form; two files differing in case; a binary file", async () => {
  const { page } = app;
  await row("crlf.txt").click();
  await page.locator(".tab.preview", { hasText: "crlf.txt" }).waitFor();
  await row("README.md").click();
  await page.locator(".tab.preview", { hasText: "README.md" }).waitFor();
  assert.deepEqual(await tabLabels(), ["README.md"], "the second preview took the first one's place");

  await openPinned("crlf.txt");
  assert.deepEqual(await tabLabels(), ["crlf.txt"]);
  assert.equal(await editorText(), "uno\ndos\n");
  await page.locator(".status-item.editor-facts", { hasText: "CRLF" }).waitFor();
  assert.match(await page.locator(".status-item.editor-facts").textContent(), /UTF-8 BOM/);
  await page.locator(".cm-content").first().click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("tres");
  await page.locator(".tab.dirty", { hasText: "crlf.txt" }).waitFor();
  await page.keyboard.press("Control+s");
  await waitFor("the saved file", () => disk("crlf.txt") === `${BOM}uno\r\ndos\r\ntres`, 20000);
  await page.locator(".tab.dirty").waitFor({ state: "detached" });

  await openPinned("README.md");
  await openPinned("readme.md");
  assert.deepEqual(await tabLabels(), ["crlf.txt", "README.md", "readme.md"]);
  await tab("README.md").click();
  await page.locator(".cm-content").first().click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("más");
  await page.keyboard.press("Control+s");
  await waitFor("README.md saved", () => disk("README.md") === "# Upper\nmás", 20000);
  assert.equal(disk("readme.md"), "# lower\n");

  await row("blob.bin").click();
  await page.locator(".editor-overlay", { hasText: "Es un archivo binario, no se puede mostrar como texto." }).waitFor();
  await page.locator(".editor-overlay button", { hasText: "Abrir con la app del sistema" }).waitFor();
  assert.ok((await tabLabels()).includes("blob.bin"), "the tab stays");
});

test("an edited preview is pinned at its first edit and stays when another file is previewed", async () => {
  const { page } = app;
  await row("pinned.ts").click();
  const edited = tab("pinned.ts");
  await edited.and(page.locator(".preview")).waitFor();
  await page.locator(".cm-line", { hasText: "let pinned = 0;" }).click({ position: { x: 2, y: 4 } });
  await page.keyboard.press("End");
  await page.keyboard.type(" // sin guardar");
  await edited.and(page.locator(".dirty:not(.preview)")).waitFor();
  await row("other.ts").click();
  await page.locator(`.tab.preview[title="${join(app.dir, "other.ts")}"]`).waitFor();
  assert.equal(await edited.count(), 1, "the edited tab stays");
  assert.match(await edited.getAttribute("class"), /dirty/);
  assert.doesNotMatch(await edited.getAttribute("class"), /preview/);
  await edited.click();
  await page.keyboard.press("Control+s");
  await waitFor("pinned.ts saved", () => disk("pinned.ts") === "let pinned = 0; // sin guardar\n", 20000);
  await edited.and(page.locator(".dirty")).waitFor({ state: "detached" });
  for (const name of ["pinned.ts", "other.ts"]) await tab(name).locator(".tab-close").click();
  await edited.waitFor({ state: "detached" });
});

test("a tab moved into a second group, and both groups restored after a reload", async () => {
  const { page } = app;
  await tab("readme.md").click();
  await page.locator(".cm-content").first().click();
  await page.keyboard.press("Control+\\");
  await waitFor("two groups", async () => (await page.locator(".editor-group").count()) === 2, 20000);
  const before = await page.locator(".editor-group").evaluateAll((groups) => groups.map((g) => [...g.querySelectorAll(".tab:not(.preview) .tab-label")].map((t) => t.textContent)));
  assert.deepEqual(before.at(-1), ["readme.md"]);
  await page.reload();
  await page.locator(".editor-group").nth(1).locator(".tab").first().waitFor({ timeout: LOOKUP_MS });
  const after = await page.locator(".editor-group").evaluateAll((groups) => groups.map((g) => [...g.querySelectorAll(".tab .tab-label")].map((t) => t.textContent)));
  assert.deepEqual(after, before);
  assert.match(await page.locator(".editor-group.active .tab.active").textContent(), /readme\.md/);
});

test("the agent's edit of an open clean file flashes the lines and keeps the cursor; of a dirty one, one banner", async () => {
  const { page } = app;
  await openPinned("clean.ts");
  await page.locator(".cm-line", { hasText: "const four = 4;" }).click({ position: { x: 2, y: 4 } });
  await page.keyboard.press("End");
  await page.locator(".status-item.editor-cursor", { hasText: "Ln 4, Col 16" }).waitFor();
  const file = join(app.dir, "clean.ts");
  // The flash lasts a moment while the agent's turn goes on: keep every line that gets it.
  await page.evaluate(() => {
    window.flashed = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.type === "attributes" ? [r.target] : [...r.addedNodes]) {
          if (node.nodeType !== 1) continue;
          for (const el of [node, ...node.querySelectorAll(".cm-agent-flash")]) {
            if (el.classList.contains("cm-agent-flash") && !window.flashed.includes(el.textContent)) window.flashed.push(el.textContent);
          }
        }
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"], childList: true });
  });
  const messages = await agent(`edit ${JSON.stringify({ filePath: file, oldString: "const two = 2;", newString: "const two = 22;\nconst twoAndHalf = 2.5;" })}`);
  assert.ok(messages.some((m) => m.parts.some((p) => p.type === "tool" && p.tool === "edit" && p.state?.status === "completed")), JSON.stringify(messages));
  assert.match(disk("clean.ts"), /twoAndHalf/);
  await waitFor("the editor to follow the disk", async () => (await editorText()) === disk("clean.ts").replace(/\n$/, "\n"), 30000, 200);
  const flashed = await page.evaluate(() => [...window.flashed, ...[...document.querySelectorAll(".cm-agent-flash")].map((l) => l.textContent)]);
  assert.deepEqual([...new Set(flashed)].sort(), ["const twoAndHalf = 2.5;", "const two = 22;"].sort());
  // The cursor stays at the end of the same text, one line lower now.
  await page.locator(".status-item.editor-cursor", { hasText: "Ln 5, Col 16" }).waitFor();
  assert.equal(await page.locator(".tab.dirty").count(), 0);

  await openPinned("dirty.ts");
  await page.locator(".cm-line", { hasText: "let value = 1;" }).click({ position: { x: 2, y: 4 } });
  await page.keyboard.press("End");
  await page.keyboard.type(" // mío");
  await page.locator(".tab.dirty", { hasText: "dirty.ts" }).waitFor();
  await agent(`edit ${JSON.stringify({ filePath: join(app.dir, "dirty.ts"), oldString: "let value = 1;", newString: "let value = 2;" })}`);
  await page.locator(".editor-banner.warning").waitFor({ timeout: 30000 });
  assert.equal(await page.locator(".editor-banner.warning").count(), 1);
  assert.match(await page.locator(".editor-banner").textContent(), /El archivo cambió en disco mientras tenías cambios sin guardar/);
  assert.equal(await editorText(), "let value = 1; // mío\n");
  await page.locator(".editor-banner button", { hasText: "Usar la versión del disco" }).click();
  await page.locator(".editor-banner").waitFor({ state: "detached" });
  assert.equal(await editorText(), disk("dirty.ts"));
  assert.equal(await page.locator(".tab.dirty").count(), 0);
});

test("deleting a folder asks to save its open file: Cancelar keeps it on disk, No guardar trashes it and closes only its tabs", async () => {
  const { page } = app;
  await row("src").click();
  await row("src/a.ts").waitFor();
  await row("src2").click();
  await row("src2/a.ts").waitFor();
  await openPinned("src/a.ts");
  await page.locator(".editor-group.active .cm-content").click();
  await page.keyboard.type("// cambio\n");
  await tab("src/a.ts").and(page.locator(".dirty")).waitFor();
  await openPinned("src2/a.ts");
  assert.deepEqual(await page.locator(".editor-group.active .tab-hint").allTextContents(), ["src", "src2"]);

  const trash = async (answer) => {
    await row("src").click({ button: "right" });
    await page.locator(".context-menu [role=menuitem], .context-menu button", { hasText: "Mandar a la papelera" }).first().click();
    await page.locator(".dialog", { hasText: "¿Mandar src a la papelera?" }).waitFor();
    await page.locator(".dialog button", { hasText: "Mandar a la papelera" }).click();
    await page.locator(".dialog", { hasText: "¿Guardar los cambios en a.ts?" }).waitFor();
    await page.locator(".dialog button", { hasText: answer }).click();
  };
  await trash("Cancelar");
  await page.locator(".dialog").waitFor({ state: "detached" });
  assert.ok(existsSync(join(app.dir, "src/a.ts")));
  assert.equal(await page.locator(`.tab[title="${join(app.dir, "src/a.ts")}"]`).count(), 1);

  await trash("No guardar");
  await waitFor("src in the trash", () => !existsSync(join(app.dir, "src")), 20000);
  await page.locator(`.tab[title="${join(app.dir, "src/a.ts")}"]`).waitFor({ state: "detached" });
  assert.equal(await page.locator(`.tab[title="${join(app.dir, "src2/a.ts")}"]`).count(), 1);
  await row("src").waitFor({ state: "detached", timeout: 20000 });
});

test("a file the agent writes in the page's own conversation gets the sparkle; one edited in another session does not", async () => {
  const { page } = app;
  const composer = page.locator(".agent-panel .composer textarea");
  await composer.waitFor({ timeout: LOOKUP_MS });
  await page.locator(".agent-offline").waitFor({ state: "detached", timeout: LOOKUP_MS });
  await page.locator(".composer-pill[title='Elegir modelo']", { hasText: "Fake" }).waitFor({ timeout: LOOKUP_MS });
  const file = join(app.dir, "nuevo.ts");
  // The active file's text would join the prompt the fake model matches.
  await page.locator(".agent-panel button[title='No incluir el archivo activo']").click();
  await composer.fill(`write ${JSON.stringify({ filePath: file, content: "export const nuevo = 1;\n" })}`);
  await composer.press("Enter");
  await page.locator(".agent-panel .msg-assistant .msg-text", { hasText: "listo" }).waitFor({ timeout: LOOKUP_MS });
  assert.equal(disk("nuevo.ts"), "export const nuevo = 1;\n");
  await row("nuevo.ts").locator(".tree-agent").waitFor({ timeout: 30000 });
  // clean.ts was edited through opencode's API in a session the page does not show.
  assert.equal(await row("clean.ts").locator(".tree-agent").count(), 0);
  assert.deepEqual(await page.locator(".tree-row:has(.tree-agent)").evaluateAll((rows) => rows.map((r) => r.dataset.path)), [file]);
});

test("a typed name that climbs out of its folder writes nothing and says why; odd names are shown as they are", async () => {
  const { page, dir } = app;
  const outside = join(dir, "..", "x.txt");
  await row("clean.ts").click(); // a file selected: the new file goes under the project's folder
  await page.locator(".explorer-header .icon-button[title='Nuevo archivo']").click();
  const input = page.locator(".tree-input");
  await input.fill("a/../../x.txt");
  await input.press("Enter");
  const toast = page.locator(".toast", { hasText: "No se pudo crear" });
  await toast.waitFor();
  assert.match(await toast.textContent(), /"a\/\.\.\/\.\.\/x\.txt" queda fuera de su carpeta/);
  assert.equal(existsSync(outside), false, "nothing outside the project");
  assert.equal(existsSync(join(dir, "x.txt")), false);
  assert.equal(existsSync(join(dir, "a")), false);

  // A direction control in a name is drawn by its code; a name that is not UTF-8 shows U+FFFD and opens.
  writeFileSync(join(dir, "abc\u202Etxt.exe"), "x");
  writeFileSync(Buffer.concat([Buffer.from(`${dir}/bad`), Buffer.from([0xff]), Buffer.from(".txt")]), "y");
  await page.locator(".explorer-header .icon-button[title='Refrescar']").click();
  await row("abc\u202Etxt.exe").locator(".tree-name", { hasText: "abcU+202Etxt.exe" }).waitFor();
  await row("abc\u202Etxt.exe").dblclick();
  await page.locator(".tab .tab-label", { hasText: "abcU+202Etxt.exe" }).waitFor();
  await page.locator(".tree-row", { hasText: "bad\uFFFD.txt" }).dblclick();
  await page.locator(".tab.active .tab-label", { hasText: "bad\uFFFD.txt" }).waitFor();
  await page.locator(".editor-group.active .cm-line, .editor-groups:not(:has(.editor-group.active)) .cm-line", { hasText: /^y$/ }).first().waitFor();
  assert.equal(await page.locator(".editor-error-text").count(), 0);
});

// What the user sees at a point: the selection toolbar, the quick input, a dialog, or something else.
const layerAt = (page, [x, y]) => page.evaluate(([x, y]) => {
  const top = document.elementFromPoint(x, y);
  for (const [selector, name] of [[".cm-selection-actions", "toolbar"], [".quick-input", "quick input"], [".dialog-backdrop", "dialog"]])
    if (top?.closest(selector)) return name;
  return top?.className ?? null;
}, [x, y]);

test("the selection toolbar stays under the quick input and a dialog, so no click reaches it through them", async () => {
  const { page } = app;
  await openPinned("layers.ts");
  await page.locator(".editor-group.active .cm-content").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("// sin guardar");
  // A short selection: its end stays in view however narrow the group is.
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < 6; i++) await page.keyboard.press("Shift+ArrowRight");
  const toolbar = page.locator(".cm-selection-actions");
  // CodeMirror places a tooltip once it has measured the editor.
  const bar = await waitFor("the toolbar in its place", async () => {
    const box = await toolbar.boundingBox();
    return box && (await layerAt(page, [box.x + box.width / 2, box.y + box.height / 2])) === "toolbar" ? box : null;
  }, 30000, 100);

  await page.keyboard.press("Control+Shift+P");
  const picker = await page.locator(".quick-input").boundingBox();
  const left = Math.max(bar.x, picker.x);
  const right = Math.min(bar.x + bar.width, picker.x + picker.width);
  const top = Math.max(bar.y, picker.y);
  const bottom = Math.min(bar.y + bar.height, picker.y + picker.height);
  assert.ok(left < right && top < bottom, "the quick input covers part of the toolbar");
  assert.equal(await layerAt(page, [(left + right) / 2, (top + bottom) / 2]), "quick input");
  await page.keyboard.press("Escape");
  await page.locator(".quick-input").waitFor({ state: "detached" });
  assert.equal(await toolbar.count(), 1, "the selection still shows its toolbar");

  await tab("layers.ts").and(page.locator(".dirty")).waitFor();
  await tab("layers.ts").locator(".tab-close").click();
  const dialog = page.locator(".dialog", { hasText: "¿Guardar los cambios en layers.ts?" });
  await dialog.waitFor();
  assert.equal(await layerAt(page, [bar.x + bar.width / 2, bar.y + bar.height / 2]), "dialog");
  await dialog.locator(".dialog-button", { hasText: "No guardar" }).click();
  await tab("layers.ts").waitFor({ state: "detached" });
  assert.equal(disk("layers.ts"), "export const layered = \"una línea para elegir\";\n");
});

test("a long file shows its first screen from the first piece of its read, then the editor takes its place", async () => {
  const { page } = app;
  // Past the pieces the program cuts long messages into, so its read comes in several.
  const lines = Array.from({ length: 60_000 }, (_, i) => `export const línea${i} = "${i}";`);
  writeFileSync(join(app.dir, "long.ts"), `${lines.join("\n")}\n`);
  await row("long.ts").waitFor({ timeout: LOOKUP_MS });
  // What the first screen drew, kept as it shows: it is gone once the editor has the file.
  await page.evaluate(() => {
    window.__firstScreens = [];
    new MutationObserver(() => {
      const shown = document.querySelector(".first-screen");
      if (!shown) return;
      const text = [...shown.querySelectorAll(".first-screen-text > div")].slice(0, 3).map((line) => line.textContent);
      const numbers = [...shown.querySelectorAll(".first-screen-numbers > div")].slice(0, 3).map((n) => n.textContent);
      window.__firstScreens.push({ text, numbers, count: shown.querySelectorAll(".first-screen-text > div").length });
    }).observe(document.body, { childList: true, subtree: true });
  });
  await openPinned("long.ts");
  await page.locator(".cm-line", { hasText: lines[0] }).waitFor();
  const seen = await page.evaluate(() => window.__firstScreens);
  assert.ok(seen.length > 0, "a first screen was drawn");
  assert.deepEqual(seen[0].text, lines.slice(0, 3));
  assert.deepEqual(seen[0].numbers, ["1", "2", "3"]);
  assert.ok(seen[0].count >= 40, `a screen's worth of lines (${seen[0].count})`);
  assert.equal(await page.locator(".first-screen").count(), 0, "the editor took its place");
  await tab("long.ts").locator(".tab-close").click();
  await tab("long.ts").waitFor({ state: "detached" });
});

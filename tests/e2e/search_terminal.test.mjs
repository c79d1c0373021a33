// The search view and the terminal panel in Chromium against the real program headless: real search and
// replace over a git repository with open editors, and real bash and sh through the program's ptys,
// driven by keys, the panel's buttons and the chat's "Ejecutar" on the fake model's answer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { activeEditorLines, agentHome, cleanupAll, gitRepo, openWorkbench, reloadAfterFailure, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const TURN_MS = 90000;
const SHELL_MS = 30000;

let fake;
let page;
let repo;
let project;
const frames = [];
const dialogs = [];

// The page's command calls, read from its bridge frames.
const sent = (cmd) => frames.filter((f) => f.cmd === cmd).map((f) => f.args);

before(async () => {
  fake = await startFakeLlm();
  repo = gitRepo();
  project = repo.dir;
  mkdirSync(join(project, "src"));
  writeFileSync(join(project, "src/a.rs"), "let foo = 1;\n");
  writeFileSync(join(project, "src/b.rs"), "fn foo() {}\nfoo();\n");
  await repo.git("init", "-q", "-b", "main");
  await repo.git("add", "-A");
  await repo.git("commit", "-qm", "start");
  const home = agentHome(fake, { project });
  // No desktop handlers: a link that reaches the opener launches nothing.
  const noHandlers = join(home.home, "no-handlers");
  mkdirSync(noHandlers);
  const app = await startHeadless({ home, env: { SHELL: "/bin/bash", XDG_DATA_DIRS: noHandlers, XDG_CONFIG_DIRS: noHandlers } });
  ({ page } = await openWorkbench(app, LOOKUP_MS, {
    beforeLoad: async (p) => {
      await p.addInitScript(() => localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" })));
      p.on("dialog", (d) => { dialogs.push(d.message()); void d.dismiss(); });
      p.on("websocket", (ws) => ws.on("framesent", (f) => {
        try {
          const message = JSON.parse(String(f.payload));
          if (message.kind === "invoke") frames.push(message);
        } catch { /* not a command */ }
      }));
    },
  }));
});

reloadAfterFailure(() => page);

after(async () => {
  await cleanupAll();
  await fake?.close();
});

const disk = (name) => readFileSync(join(project, name), "utf8");
const summary = () => page.locator(".search-view .search-summary");
const replaceButton = () => page.locator(".search-view button[title='Reemplazar todo']");
const matchRow = (file, line) => page.locator(".search-file", { has: page.locator(".search-file-name", { hasText: file }) }).locator(`.search-match[title='Línea ${line}']`);
// The active group's editor (with one group, the only one).
const editor = () => page.locator(".editor-group.active .cm-content, .editor-groups:not(:has(.editor-group.active)) .cm-content").first();
const editorLines = () => activeEditorLines(page);

// The shown terminal's rows as xterm draws them.
const rows = () => page.evaluate(() => [...document.querySelectorAll(".terminal-main .xterm-rows > div")].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()));
async function waitRow(what, test) {
  try {
    return await waitFor(what, async () => (await rows()).find(test), SHELL_MS, 100);
  } catch (error) {
    throw new Error(`${error.message}; the terminal shows:\n${(await rows()).join("\n")}`);
  }
}
const activeItem = () => page.locator(".terminal-item.active .terminal-item-title");
// bash as root shows "#", as a user "$"; sh the same.
const prompt = (r) => /[$#] ?$/.test(r);

test("Ctrl+Shift+F finds foo in three places of two files; a match opens a preview tab with it selected", async () => {
  await page.locator(".editor-area").click();
  await page.keyboard.press("Control+Shift+F");
  await page.locator(".search-view .search-query").waitFor();
  await page.keyboard.type("foo"); // the field took the focus
  await summary().filter({ hasText: "3 resultados en 2 archivos" }).waitFor({ timeout: SHELL_MS });
  assert.deepEqual(sent("search_text_stream").at(-1).query, {
    root: project, query: "foo", regex: false, caseSensitive: false, wholeWord: false, include: "", exclude: "", maxResults: 5000,
  });
  assert.deepEqual(await page.locator(".search-file .search-file-name").allTextContents(), ["a.rs", "b.rs"]);
  assert.deepEqual(await page.locator(".search-file .search-file-folder").allTextContents(), ["src", "src"]);
  assert.deepEqual(await matchRow("b.rs", 2).locator("mark").allTextContents(), ["foo"]);

  await matchRow("b.rs", 2).click();
  await page.locator(".tab.preview", { hasText: "b.rs" }).waitFor();
  await page.locator(".status-item.editor-cursor", { hasText: /^Ln 2, Col \d+ \(3 sel\.\)$/ }).waitFor();

  // An invalid pattern is the summary's text, no toast, and the result stays.
  await page.locator(".search-view .input-toggle[title='Expresión regular']").click();
  await page.locator(".search-view .search-query").fill("foo(");
  await summary().filter({ hasText: /^regex inválida: / }).waitFor({ timeout: SHELL_MS });
  assert.equal(await page.locator(".toast").count(), 0);
  assert.equal(await page.locator(".search-file").count(), 2);
  await page.locator(".search-view .input-toggle[title='Expresión regular']").click();
  await page.locator(".search-view .search-query").fill("foo");
  await summary().filter({ hasText: "3 resultados en 2 archivos" }).waitFor({ timeout: SHELL_MS });
});

test("Reemplazar todo replaces the shown matches, flashes an open clean file and warns an open dirty one", async () => {
  // b.rs gets an unsaved edit; a.rs is open and clean.
  await page.locator(".tab", { hasText: "b.rs" }).click();
  await editor().locator(".cm-line", { hasText: "foo();" }).click();
  await page.keyboard.press("End");
  await page.keyboard.type(" // mío");
  await page.locator(".tab.dirty", { hasText: "b.rs" }).waitFor();
  // a.rs opens from its match, as a preview of an open clean file.
  await matchRow("a.rs", 1).click();
  await page.locator(".tab.preview", { hasText: "a.rs" }).waitFor();
  await page.evaluate(() => {
    window.flashed = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".cm-agent-flash")) {
        // The inline blame is drawn inside the line but is not its text.
        const copy = el.cloneNode(true);
        for (const blame of copy.querySelectorAll(".cm-inline-blame")) blame.remove();
        if (!window.flashed.includes(copy.textContent)) window.flashed.push(copy.textContent);
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"], childList: true });
  });

  await page.locator(".search-view button[title='Reemplazar']").click();
  await page.locator(".search-view .search-replace").fill("bar");
  assert.equal(await matchRow("a.rs", 1).locator("del.replaced + ins").textContent(), "bar");
  await replaceButton().click();
  const dialog = page.locator(".dialog");
  await dialog.waitFor();
  assert.equal(await dialog.locator(".dialog-title").textContent(), "Reemplazar en todos los archivos");
  assert.equal(await dialog.locator(".dialog-message").textContent(), 'Se reemplazan 3 coincidencias en 2 archivos por "bar".');
  await dialog.locator(".dialog-button", { hasText: "Reemplazar" }).click();
  await page.locator(".toast-title", { hasText: "Reemplazadas 3 coincidencias en 2 archivos" }).waitFor({ timeout: SHELL_MS });

  assert.equal(disk("src/a.rs"), "let bar = 1;\n");
  assert.equal(disk("src/b.rs"), "fn bar() {}\nbar();\n");
  const numstat = (await repo.git("diff", "--numstat")).trim().split("\n").sort();
  assert.deepEqual(numstat, ["1\t1\tsrc/a.rs", "2\t2\tsrc/b.rs"]);
  await waitFor("a.rs to show the new text", async () => (await editorLines()).join("\n") === "let bar = 1;\n", SHELL_MS, 100);
  assert.ok((await page.evaluate(() => window.flashed)).includes("let bar = 1;"));

  await page.locator(".tab", { hasText: "b.rs" }).click();
  await page.locator(".editor-banner.warning").waitFor({ timeout: SHELL_MS });
  assert.deepEqual(await editorLines(), ["fn foo() {}", "foo(); // mío", ""]);
  // The fresh search finds nothing of foo left.
  await summary().filter({ hasText: "0 resultados en 0 archivos" }).waitFor({ timeout: SHELL_MS });
  assert.equal(await replaceButton().isDisabled(), true);
});

test("a query typed and Reemplazar todo pressed at once replaces nothing: the button waits for the new result", async () => {
  const field = page.locator(".search-view .search-query");
  await field.fill("bar");
  await summary().filter({ hasText: "3 resultados en 2 archivos" }).waitFor({ timeout: SHELL_MS });
  assert.equal(await replaceButton().isDisabled(), false);
  const before = sent("search_replace").length;
  // The keystroke and the press in one go, well inside the search's debounce.
  const pressed = await page.evaluate(async () => {
    const input = document.querySelector(".search-view .search-query");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(input, "let");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    const button = document.querySelector(".search-view button[title='Reemplazar todo']");
    const disabled = button.disabled;
    button.click();
    return disabled;
  });
  assert.equal(pressed, true);
  await summary().filter({ hasText: "1 resultado en 1 archivo" }).waitFor({ timeout: SHELL_MS });
  assert.equal(await page.locator(".dialog").count(), 0);
  assert.equal(sent("search_replace").length, before);
  assert.equal(disk("src/a.rs"), "let bar = 1;\n");
});

test("Ctrl+Backquote opens one bash terminal; keys reach the shell except the panel's own; exit 3 shows the end", async () => {
  await page.locator(".editor-area").click();
  await page.keyboard.press("Control+Backquote");
  await page.locator(".terminal-item").first().waitFor({ timeout: SHELL_MS });
  assert.equal(await page.locator(".terminal-item").count(), 1);
  assert.equal(await activeItem().textContent(), `Bash · ${basename(project)}`);
  assert.equal(sent("terminal_kill_all").length, 1);
  const spawn = sent("terminal_spawn")[0];
  assert.match(spawn.args.id, /^term-\d+-1$/);
  assert.deepEqual({ ...spawn.args, id: "" }, { id: "", cwd: project, shell: null, cols: 80, rows: 24 });
  await waitRow("the prompt", prompt);

  await page.keyboard.type("echo $((6*7))");
  await page.keyboard.press("Enter");
  await waitRow("the answer", (r) => r === "42");
  const writes = sent("terminal_write").length;
  const chips = await page.locator(".composer-context .context-chip").count();
  await page.keyboard.press("Control+L");
  await waitFor("Ctrl+L sent to the shell", () => sent("terminal_write").slice(writes).some((w) => w.data === "\f"), SHELL_MS);
  assert.equal(await page.locator(".composer-context .context-chip").count(), chips); // not the chat's Ctrl+L

  await page.keyboard.press("Control+J");
  await page.locator(".panel-slot").waitFor({ state: "detached" });
  await page.keyboard.press("Control+Backquote");
  await page.locator(".terminal-item").first().waitFor();
  assert.equal(await page.locator(".terminal-item").count(), 1);
  await waitFor("the focus back in the terminal", () => page.evaluate(() => document.activeElement?.closest(".xterm") !== null), SHELL_MS);

  await page.keyboard.type("exit 3");
  await page.keyboard.press("Enter");
  await waitRow("the exit line", (r) => r === "[proceso terminado · código 3]");
  await page.locator(".terminal-item.exited").waitFor();
});

test("Ejecutar on a chat code block runs both lines in a new terminal, since the active one ended", async () => {
  const composer = page.locator(".agent-panel .composer textarea");
  await page.locator(".composer-pill[title='Elegir modelo']", { hasText: "Fake" }).waitFor({ timeout: LOOKUP_MS });
  await composer.fill("say Probá:\n\n```bash\necho uno\necho dos\n```\n");
  await composer.press("Enter");
  const block = page.locator(".msg-assistant .code-block");
  await block.waitFor({ timeout: TURN_MS });
  await block.locator(".code-action", { hasText: "Ejecutar" }).click();
  await waitRow("the second output", (r) => r === "dos");
  const shown = await rows();
  assert.ok(shown.includes("uno"), shown.join("\n"));
  assert.equal(await page.locator(".terminal-item").count(), 2);
  assert.equal(await page.locator(".terminal-item.active.exited").count(), 0);
  const id = sent("terminal_spawn").at(-1).args.id;
  assert.ok(sent("terminal_write").some((w) => w.id === id && w.data.startsWith("echo uno\recho dos\r")), JSON.stringify(sent("terminal_write")));
});

test("resizing the panel while the shell starts leaves the shell at the last size the page sent", async () => {
  const spawned = sent("terminal_spawn").length;
  await page.locator(".terminal-list button[title^='Nueva terminal']").click();
  await page.setViewportSize({ width: 1250, height: 760 });
  const id = await waitFor("the new terminal", () => sent("terminal_spawn")[spawned]?.args.id, SHELL_MS);
  await waitRow("the prompt", prompt);
  await page.keyboard.type("stty size");
  await page.keyboard.press("Enter");
  const size = await waitRow("the size", (r) => /^\d+ \d+$/.test(r));
  const last = sent("terminal_resize").filter((r) => r.id === id).at(-1);
  assert.ok(last, "a resize was sent");
  assert.equal(size, `${last.rows} ${last.cols}`);
  assert.notEqual(size, "24 80");
});

test("Ctrl+C stops a flooding yes and the echo typed next shows; seq 1 100000 is drawn to its end", async () => {
  await page.locator(".terminal-main .xterm").click();
  await waitFor("the focus in the terminal", () => page.evaluate(() => document.activeElement?.closest(".xterm") !== null), SHELL_MS);
  await waitRow("the prompt", prompt);
  await page.keyboard.insertText("yes");
  await page.keyboard.press("Enter");
  await waitFor("a screen of y", async () => (await rows()).slice(-5).every((r) => r === "y"), SHELL_MS);
  await page.keyboard.press("Control+C");
  await page.keyboard.insertText("clear; echo fin-$((6*7))");
  await page.keyboard.press("Enter");
  await waitRow("the echo after Ctrl+C", (r) => r === "fin-42");

  await page.keyboard.insertText("clear; seq 1 100000; echo hecho-$((1+1))");
  await page.keyboard.press("Enter");
  await waitRow("the mark after seq", (r) => r === "hecho-2");
  const shown = (await rows()).filter(Boolean);
  const mark = shown.indexOf("hecho-2");
  assert.deepEqual(shown.slice(mark - 3, mark + 1), ["99998", "99999", "100000", "hecho-2"]);
});

test("the default shell: POSIX shell names new terminals after a reload; OSC 8 links open only web addresses", async () => {
  await page.locator(".terminal-list button[title='Elegir shell predeterminado']").click();
  const items = page.locator(".context-menu-item");
  await items.first().waitFor();
  const labels = await items.locator(".context-menu-label").allTextContents();
  assert.equal(labels[0], "Bash");
  assert.equal(labels.at(-1), "POSIX shell");
  const icons = await items.locator(".context-menu-icon i").evaluateAll((all) => all.map((i) => [...i.classList].find((c) => c.startsWith("codicon-") && c !== "codicon")));
  assert.ok(icons.every((i) => i === "codicon-terminal-bash" || i === "codicon-terminal-powershell"), icons.join());
  await items.filter({ hasText: "POSIX shell" }).click();
  await activeItem().filter({ hasText: `POSIX shell · ${basename(project)}` }).waitFor();
  assert.equal(sent("terminal_spawn").at(-1).args.shell, "sh");

  await page.reload();
  await page.locator(".workbench .editor-area").waitFor({ timeout: LOOKUP_MS });
  // The layout keeps the panel shown across the reload; the toggle would hide it.
  if (!(await page.locator(".panel-slot").isVisible())) await page.keyboard.press("Control+Backquote");
  await activeItem().filter({ hasText: `POSIX shell · ${basename(project)}` }).waitFor({ timeout: SHELL_MS });
  assert.equal(await page.locator(".terminal-item").count(), 1);
  assert.equal(await page.locator(".terminal-list button[title='Nueva terminal (POSIX shell)']").count(), 1);
  await waitRow("the prompt", prompt);
  // The reloaded page may give the focus to the chat's composer.
  await page.locator(".terminal-main .xterm").click();
  await waitFor("the focus in the terminal", () => page.evaluate(() => document.activeElement?.closest(".xterm") !== null), SHELL_MS);

  // One input of the whole line, as a paste gives it: typed key by key, a loaded machine can take longer to echo
  // this long line than the wait below allows.
  await page.keyboard.insertText("clear; printf '\\033]8;;javascript:alert(1)\\033\\\\JSLINK\\033]8;;\\033\\\\\\nx\\n\\033]8;;https://127.0.0.1:9/abierto\\033\\\\WEBLINK\\033]8;;\\033\\\\\\n'");
  await page.keyboard.press("Enter");
  await waitRow("the links", (r) => r === "WEBLINK");
  const click = async (text) => {
    const box = await page.evaluate((text) => {
      const row = [...document.querySelectorAll(".terminal-main .xterm-rows > div")].find((r) => r.textContent.replace(/\u00a0/g, " ").trim() === text);
      const rect = row.getBoundingClientRect();
      return { x: rect.left + 12, y: rect.top + rect.height / 2 };
    }, text);
    await page.mouse.move(box.x, box.y - 2);
    await page.mouse.move(box.x, box.y);
    await page.mouse.click(box.x, box.y);
  };
  await click("JSLINK");
  await click("WEBLINK");
  await waitFor("the web link at the opener", () => sent("plugin:opener|open_url").length > 0, SHELL_MS);
  assert.deepEqual(sent("plugin:opener|open_url"), [{ url: "https://127.0.0.1:9/abierto" }]);
  assert.deepEqual(dialogs, []);
  assert.equal(page.context().pages().length, 1);
});

// Shared harness of the whole-program tests: temporary homes, the program in headless mode with its
// dev-bridge line, Debian's Chromium through playwright-core, and clean-up of everything started.
import { spawn, spawnSync, execFile } from "node:child_process";
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import {
  closeSync, existsSync, mkdtempSync, mkdirSync, openSync, rmSync, chmodSync, readdirSync, readFileSync, readlinkSync, writeFileSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { offlineEnv, writeOpencodeConfig } from "../fixtures/fake_llm.mjs";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const BUILD = process.env.PELLMORANE_BUILD_DIR ? resolve(process.env.PELLMORANE_BUILD_DIR) : join(ROOT, "build");
export const BIN = process.env.PELLMORANE_BIN || join(BUILD, "pellmorane");
export const TESTHOST = process.env.PELLMORANE_TESTHOST || join(BUILD, "tests/framework/pellmorane-testhost");
// The program with the test pages (bridge-check.html, quit-check.html, ...) served beside its own.
export const CHECKS_BIN = process.env.PELLMORANE_CHECKS_BIN || join(BUILD, "pellmorane-checks");
export const INVOKE = join(ROOT, "scripts/invoke");

const cleanups = [];

/** Runs every registered clean-up, newest first. Call from an `after` hook. */
export async function cleanupAll() {
  while (cleanups.length) {
    const task = cleanups.pop();
    try { await task(); } catch (error) { console.error("cleanup:", error); }
  }
}

// A private session bus for one test: nothing installed on the machine (a notification daemon, say) is
// started by activation and takes a name the test means to own or to find missing.
export const SESSION_BUS_ARGS = [`--config-file=${join(ROOT, "tests/fixtures/session-bus.conf")}`, "--nofork",
  "--print-address=1"];

export const BROWSER_BRIDGE_ARGV = ["node", join(ROOT, "tests/e2e/node_modules/@playwright/mcp/cli.js"), "--headless", "--isolated"];

/** A temporary HOME with its own XDG folders; removed at clean-up. */
export function tempHome() {
  const home = mkdtempSync(join(tmpdir(), "pellmorane-e2e-"));
  const folders = {
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_STATE_HOME: join(home, ".local/state"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true });
  chmodSync(folders.XDG_RUNTIME_DIR, 0o700);
  cleanups.push(() => rmSync(home, { recursive: true, force: true }));
  const env = {
    HOME: home,
    ...folders,
    // opencode lists the browser bridge's tools at every start; the pinned package of the test tree keeps npx
    // from fetching it off the network.
    PELLMORANE_PLAYWRIGHT_MCP_ARGV: JSON.stringify(BROWSER_BRIDGE_ARGV),
  };
  return { home, env };
}

/** Starts a program and keeps its output lines; the process is killed at clean-up. */
export function startProcess(bin, args, { env = {}, cwd } = {}) {
  const child = spawn(bin, args, { env: { ...process.env, ...env }, cwd, stdio: ["ignore", "pipe", "pipe"] });
  const lines = [];
  const waiters = [];
  const stderr = [];
  const follow = (input, kept) => createInterface({ input }).on("line", (line) => {
    kept.push(line);
    for (const w of [...waiters]) if (w.kept === kept && w.test(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
  });
  follow(child.stdout, lines);
  follow(child.stderr, stderr);
  const exited = new Promise((resolveExit) => child.on("exit", (code, signal) => resolveExit({ code, signal })));
  const handle = {
    child, lines, stderr, exited,
    /** Resolves with the first output line (error output with `fromStderr`) matching `pattern`, seen before or after the call. */
    waitForLine(pattern, timeoutMs = 20000, { fromStderr = false } = {}) {
      const kept = fromStderr ? stderr : lines;
      const test = (line) => pattern.test(line);
      const seen = kept.find(test);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolveLine, reject) => {
        const waiter = { kept, test, resolve: (line) => { clearTimeout(timer); resolveLine(line); } };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms; stdout: ${lines.join("\n")}; stderr: ${stderr.join("\n")}`));
        }, timeoutMs);
        waiters.push(waiter);
        exited.then(() => { if (waiters.includes(waiter)) { clearTimeout(timer); reject(new Error(`process ended before ${pattern}; stderr: ${stderr.join("\n")}`)); } });
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      await exited;
    },
  };
  cleanups.push(() => handle.stop());
  return handle;
}

/** The program (or the test host) in headless mode, with its dev bridge parsed. */
export async function startHeadless({ bin = BIN, args = [], env = {}, home = tempHome() } = {}) {
  const proc = startProcess(bin, ["--headless", ...args], { env: { ...home.env, ...env } });
  const line = await proc.waitForLine(/^dev-bridge /);
  const match = /^dev-bridge (http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]+))$/.exec(line);
  if (!match) throw new Error(`malformed dev-bridge line: ${line}`);
  return { ...proc, home, url: match[1], port: Number(match[2]), key: match[3], origin: `http://127.0.0.1:${match[2]}` };
}

/** Debian's Chromium, headless, with a fresh profile and no background traffic; `args` add switches. */
export async function launchChromium({ args = [] } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox", // CI runs as root
      "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-default-apps",
      "--password-store=basic", // never wait on a keyring of the session bus
      ...args,
    ],
  });
  cleanups.push(() => browser.close());
  return browser;
}

/** Runs a command to its end: { code, stdout, stderr }. */
export function run(bin, args, { env = {}, timeoutMs = 30000 } = {}) {
  return new Promise((resolveRun) => {
    execFile(bin, args, { env: { ...process.env, ...env }, timeout: timeoutMs }, (error, stdout, stderr) => {
      resolveRun({ code: error ? (typeof error.code === "number" ? error.code : -1) : 0, stdout, stderr });
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A small tmpfs over `folder` (what it held is hidden until `release`), which `fill` fills to its last byte
 * so every write there fails with ENOSPC; null where mounting is refused (it needs root).
 */
export async function fullDisk(folder) {
  if ((await run("mount", ["-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", folder])).code !== 0) return null;
  const filler = join(folder, "filler");
  return {
    fill() {
      const fd = openSync(filler, "a");
      try {
        for (;;) writeSync(fd, Buffer.alloc(65536));
      } catch (error) {
        if (error.code !== "ENOSPC") throw error;
      } finally {
        closeSync(fd);
      }
    },
    // Lazily: the program may still hold a file there.
    release: () => run("umount", ["-l", folder]),
  };
}

/** Runs git in `dir` without the machine's or the user's configuration; answers its standard output. */
export async function gitIn(dir, ...args) {
  const result = await run("git", ["-C", dir, ...args], { env: { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" } });
  if (result.code !== 0) throw new Error(`git ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

/** A new repository in the existing folder `project` with `files` committed once (at a fixed date); the
 *  identity lives in the repository. */
export async function commitFiles(project, files) {
  await gitIn(project, "init", "-q", "-b", "main");
  await gitIn(project, "config", "user.name", "Test");
  await gitIn(project, "config", "user.email", "test@example.test");
  for (const [name, text] of Object.entries(files)) writeFileSync(join(project, name), text);
  await gitIn(project, "add", "-A");
  await gitIn(project, "commit", "-qm", "inicio", "--date", "2026-01-01T10:00:00Z");
}

/** The project "proyecto" of an agentHome with a bare "remoto.git" beside it as origin, `files` committed once
 *  (at a fixed date), and the project as the one recent project. The identity lives in the repository, so the
 *  program's own commits have one too. */
export async function projectWithRemote(home, files) {
  const project = join(home.home, "proyecto");
  const remote = join(home.home, "remoto.git");
  mkdirSync(project);
  await run("git", ["init", "-q", "--bare", "-b", "main", remote]);
  await commitFiles(project, files);
  await gitIn(project, "remote", "add", "origin", remote);
  mkdirSync(appFolder(home), { recursive: true, mode: 0o700 });
  writeFileSync(join(appFolder(home), "recent_projects.json"), JSON.stringify([project]));
  return { project, remote };
}

/** A fresh git repository in a temporary folder (removed at clean-up), and a runner of git in it. */
export function gitRepo() {
  const dir = mkdtempSync(join(tmpdir(), "pellmorane-repo-"));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const env = { GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null", GIT_AUTHOR_NAME: "Test", GIT_AUTHOR_EMAIL: "test@example.test",
    GIT_COMMITTER_NAME: "Test", GIT_COMMITTER_EMAIL: "test@example.test" };
  const git = async (...args) => {
    const result = await run("git", ["-C", dir, ...args], { env });
    if (result.code !== 0) throw new Error(`git ${args.join(" ")}: ${result.stderr}`);
    return result.stdout;
  };
  return { dir, git };
}

/** Polls `probe` until it gives a truthy value; fails after `timeoutMs` with `what`. */
export async function waitFor(what, probe, timeoutMs = 60000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

/** The pid of the opencode the program started: a child whose executable is opencode. */
export function opencodePid(programPid) {
  const children = [];
  for (const task of readdirSync(`/proc/${programPid}/task`)) {
    try {
      const text = readFileSync(`/proc/${programPid}/task/${task}/children`, "utf8").trim();
      if (text) children.push(...text.split(/\s+/).map(Number));
    } catch { /* the thread ended */ }
  }
  return children.find((pid) => {
    try { return basename(readlinkSync(`/proc/${pid}/exe`)).startsWith("opencode"); } catch { return false; }
  });
}

/** Every process below `pid` (children, their children, ...), from /proc. */
export function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch { /* ended meanwhile */ }
  }
  const found = [];
  const walk = (parent) => {
    for (const [child, of] of parents) if (of === parent) { found.push(child); walk(child); }
  };
  walk(pid);
  return found;
}

/** The executable's file name of a running process, or null. */
export function exeName(pid) {
  try {
    return basename(readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return null;
  }
}

/** Whether the process has ended: gone, or a zombie its new parent has not reaped yet. */
export function processEnded(pid) {
  try {
    return /^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return true;
  }
}

/**
 * dunst as the session bus's notification service, with dbus-monitor keeping every Notify call; answers
 * `strings()`, the string arguments of the calls so far (application, icon, title, body, ...), in order.
 */
export async function notificationRecorder() {
  const monitor = startProcess("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications',member='Notify'"]);
  startProcess("dunst", []);
  await waitFor("the notification daemon", async () => {
    const owner = await run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"]);
    return owner.stdout.includes("boolean true");
  }, 30000, 200);
  return { strings: () => monitor.lines.filter((l) => /^\s+string "/.test(l)).map((l) => l.trim().slice(8, -1)) };
}

/** The program's application folder in a test home. */
export const appFolder = (home) => join(home.env.XDG_DATA_HOME, "com.pellmorane.desktop");

/**
 * A test home whose opencode answers through the fake LLM `fake`, declared as the provider "openai" with its
 * model chosen, offline; with `project`, that folder is the only recent project (the program's first one).
 */
export function agentHome(fake, { project, ...options } = {}) {
  const home = tempHome();
  writeOpencodeConfig(home.env.XDG_CONFIG_HOME, fake.port, options);
  home.env = { ...home.env, ...offlineEnv(fake.port) };
  if (project) {
    mkdirSync(appFolder(home), { recursive: true, mode: 0o700 });
    writeFileSync(join(appFolder(home), "recent_projects.json"), JSON.stringify([project]));
  }
  return home;
}

/**
 * opencode's API with the credentials of `server_config` (through the dev bridge) for `folder`: each call
 * is retried while a fresh opencode takes connections without answering; an HTTP error throws.
 */
export async function opencodeApi(app, folder) {
  const config = async () => {
    const answer = await run(INVOKE, [app.url, "server_config", "{}"], { timeoutMs: 120000 });
    if (answer.code !== 0) throw new Error(`server_config: ${answer.stderr}`);
    return JSON.parse(answer.stdout);
  };
  let current = await config();
  return {
    config: () => current,
    async request(method, path, body) {
      let last;
      const deadline = Date.now() + 120000;
      while (Date.now() < deadline) {
        const url = new URL(current.url + path);
        if (method === "GET") url.searchParams.set("directory", folder);
        const headers = { Authorization: `Basic ${Buffer.from(`${current.username}:${current.password}`).toString("base64")}`,
          "x-opencode-directory": encodeURIComponent(folder) };
        if (body !== undefined) headers["Content-Type"] = "application/json";
        try {
          // Long enough for a loaded machine's opencode over a first prompt, so a slow answer is not sent twice.
          const res = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(60000) });
          const text = await res.text();
          if (!res.ok) throw Object.assign(new Error(`${method} ${path}: ${res.status} ${text}`), { status: res.status });
          return text ? JSON.parse(text) : undefined;
        } catch (error) {
          if (error.status) throw error;
          last = error;
          await sleep(500);
          current = await config(); // opencode may have been started anew on another port
        }
      }
      throw last;
    },
  };
}

/**
 * Outside its own desktop, registers one test that runs this suite file again on a desktop of its own
 * (tests/desktop-session.sh: session bus, Xvfb, openbox) and answers false; inside that run answers true.
 */
export function onOwnDesktop(suiteUrl, name) {
  if (process.env.PM_OWN_DESKTOP) return true;
  test(name, () => {
    const env = { ...process.env, PM_OWN_DESKTOP: "1" };
    delete env.DISPLAY;
    delete env.NODE_TEST_CONTEXT; // the inner run reports on its own instead of to this runner
    const inner = spawnSync(join(ROOT, "tests/desktop-session.sh"), ["--", process.execPath, fileURLToPath(suiteUrl)], { env, stdio: "inherit" });
    assert.equal(inner.status, 0);
  });
  return false;
}

/**
 * Chromium on the program's page, waiting (up to `timeoutMs`, for a fresh opencode under load) until the
 * workbench shows and the agent is connected: { page, item(text) → the status item with that text, errors }.
 * `beforeLoad(page)` runs before the page is opened (listeners, init scripts).
 */
export async function openWorkbench(app, timeoutMs = 150000, { beforeLoad } = {}) {
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await beforeLoad?.(page);
  await page.goto(app.url);
  await page.locator(".workbench .editor-area").waitFor({ timeout: timeoutMs });
  const item = (text) => page.locator(".status-item", { hasText: text });
  await item("opencode").waitFor({ timeout: timeoutMs });
  return { page, item, errors };
}

/**
 * For a suite whose cases share one workbench page: after a case fails, `reset()` puts back what it changed
 * outside the page (a repository, a file), then the page is loaded again, which drops whatever the case
 * left open there (a dialog, a quick input, a menu, a toast), so the next case starts as after a passing
 * one. `currentPage()` gives the page, which the suite opens in its `before`.
 */
export function reloadAfterFailure(currentPage, { reset, timeoutMs = 150000 } = {}) {
  afterEach(async (t) => {
    const page = currentPage();
    if (t.passed !== false || !page) return;
    await reset?.();
    await page.reload();
    await page.locator(".workbench .editor-area").waitFor({ timeout: timeoutMs });
    await page.locator(".status-item", { hasText: "opencode" }).waitFor({ timeout: timeoutMs });
  });
}

/** Runs a workbench command from the command palette by its title. */
export async function paletteCommand(page, title) {
  await page.keyboard.press("Control+Shift+P");
  const field = page.locator(".quick-input input");
  await field.waitFor();
  await field.fill(`>${title}`);
  // The row whose label is the title, after its category: while the list still narrows, "Push" is also inside
  // "Sincronizar (pull + push)", which would run the wrong command.
  const exact = new RegExp(`(^|: )${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  await page.locator(".quick-row", { has: page.locator(".quick-row-label", { hasText: exact }) }).first().click();
}

/** The active editor group's lines as CodeMirror draws them, without the inline blame drawn inside a line. */
export function activeEditorLines(page) {
  return page.locator(".editor-group.active .cm-content, .editor-groups:not(:has(.editor-group.active)) .cm-content")
    .first().evaluate((el) => [...el.querySelectorAll(".cm-line")].map((line) => {
      const copy = line.cloneNode(true);
      for (const blame of copy.querySelectorAll(".cm-inline-blame")) blame.remove();
      return copy.textContent;
    }));
}

/**
 * The program headless with phone access on (tests/push's startPushProgram: the fake LLM behind opencode,
 * one project, the fake push service; `options` go to it) and `link`, its pairing link for this PC
 * ("http://localhost:<port>/?t=<token>"). Call `app.llm.close()` after cleanupAll.
 */
export async function startPhoneApp(options = {}) {
  // Imported here: the push harness itself imports this file.
  const { startPushProgram } = await import("../push/push_harness.mjs");
  const app = await startPushProgram(options);
  const status = await app.invoke("remote_status");
  app.link = status.urls.find((url) => url.startsWith("http://localhost:"));
  if (!app.link) throw new Error(`no local pairing link in ${JSON.stringify(status.urls)}`);
  return app;
}

/**
 * opencode's API through the phone server's "/oc/" for the project of `app` (startPhoneApp): a call answers
 * the parsed JSON (null for an empty body) and throws on a status of 300 or more.
 */
export function phoneOpencode(app) {
  return async (method, path, body) => {
    const res = await app.request(method, `/oc${path}${path.includes("?") ? "&" : "?"}directory=${encodeURIComponent(app.project)}`, { body, timeoutMs: 120000 });
    if (res.status >= 300) throw new Error(`${method} ${path}: ${res.status} ${res.text}`);
    return res.text ? JSON.parse(res.text) : null;
  };
}

/**
 * Runs the phone app's service worker's own listener for a push (`argument`: the payload's text) or a click
 * on the shown notice tagged `argument.tag` (with `argument.action`), and awaits what it handed to waitUntil:
 * { shown: the notices shown after it, failure: that promise's refusal as text, or null }. A script's event
 * has no browser waiting on it, and grants no window focus.
 */
export async function workerEvent(worker, kind, argument) {
  return worker.evaluate(async ({ kind, argument }) => {
    const dispatch = async (event) => {
      let work = Promise.resolve();
      event.waitUntil = (promise) => { work = promise; };
      self.dispatchEvent(event);
      return work.then(() => null, (error) => String(error));
    };
    let failure;
    if (kind === "push") failure = await dispatch(new PushEvent("push", { data: argument }));
    else {
      const [notification] = (await self.registration.getNotifications()).filter((n) => n.tag === argument.tag);
      if (!notification) throw new Error(`no notice with tag ${argument.tag}`);
      failure = await dispatch(new NotificationEvent("notificationclick", { notification, action: argument.action }));
    }
    const shown = (await self.registration.getNotifications()).map((n) => ({ title: n.title, body: n.body, tag: n.tag,
      actions: n.actions.map((a) => `${a.action}:${a.title}`) }));
    return { shown, failure };
  }, { kind, argument });
}

/** Waits until opencode answers behind the phone server's "/oc/". */
export async function untilOpencode(app, timeoutMs = 150000) {
  await waitFor("opencode behind /oc/", async () => {
    try { return (await app.request("GET", "/oc/session", { timeoutMs: 3000 })).status === 200; } catch { return false; }
  }, timeoutMs, 300);
}

/**
 * Chromium as a phone (390x844, touch, mobile) on `link`: { page, context, browser, errors }, where `errors`
 * gathers what the page threw and what its security policy refused. `beforeLoad(page)` runs before the page
 * is opened (routes, init scripts); pass `browser` to keep one Chromium for several phones.
 */
export async function openPhone(link, { browser, beforeLoad } = {}) {
  browser ??= await launchChromium();
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
    isMobile: true, hasTouch: true, locale: "es-AR" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // The browser's own report of a refusal, and the page's event for it (in every document the page loads).
  page.on("console", (m) => { if (/Content Security Policy/.test(m.text())) errors.push(m.text()); });
  await page.addInitScript(() => document.addEventListener("securitypolicyviolation", (e) =>
    console.error(`Content Security Policy refused ${e.blockedURI || "inline"} (${e.violatedDirective}) at ${e.sourceFile}:${e.lineNumber}`)));
  await beforeLoad?.(page);
  if (link) await page.goto(link);
  return { page, context, browser, errors };
}

const FAKE_TRANSCRIBER = join(ROOT, "tests/voice/fake_transcriber.py");

/**
 * tests/voice's stand-in for a speech-to-text service, answering {"text": `text`}: { url, requests() }, where
 * `requests()` answers the requests logged since the last call (method, path, headers, fields, files).
 */
export async function startFakeTranscriber(folder, text = "hola desde el servicio") {
  mkdirSync(folder, { recursive: true });
  const script = join(folder, "script.json");
  const log = join(folder, "requests.jsonl");
  writeFileSync(script, JSON.stringify({ status: 200, body: JSON.stringify({ text }) }));
  const child = startProcess("python3", [FAKE_TRANSCRIBER, "--script", script, "--log", log]);
  const line = await child.waitForLine(/^listening \d+$/, 30000);
  return {
    url: `http://127.0.0.1:${line.split(" ")[1]}`,
    requests() {
      if (!existsSync(log)) return [];
      const seen = readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
      rmSync(log);
      return seen;
    },
  };
}

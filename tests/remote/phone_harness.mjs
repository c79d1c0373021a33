// The program headless with phone access, the fake LLM as opencode's model, a fake `tailscale` on PATH,
// and raw phone clients of "/hub/events". Shared by the phone-live tests and the relay benchmark.
import { connect, createServer } from "node:net";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { BIN, INVOKE, run, startProcess, tempHome, waitFor, opencodePid } from "../e2e/harness.mjs";

export { waitFor, opencodePid };
import { offlineEnv, startFakeLlm, writeOpencodeConfig } from "../fixtures/fake_llm.mjs";

export const EVENT_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n" +
  "X-Accel-Buffering: no\r\nConnection: close\r\n\r\n: ok\n\n";

/**
 * A port free when this resolves, for a program that binds it later. Taken below the system's ephemeral range:
 * a port the system picked could be handed to another suite's listener or connection before the program binds it.
 */
export async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const server = createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

/** A `tailscale` on PATH that reports this machine as "pc.tail.ts.net" serving `port`. */
export function fakeTailscale(folder, port) {
  mkdirSync(folder, { recursive: true });
  const script = join(folder, "tailscale");
  writeFileSync(script, "#!/bin/sh\n" +
    "case \"$1\" in\n" +
    "  ip) echo 100.64.0.9;;\n" +
    "  status) echo '{\"Self\":{\"DNSName\":\"pc.tail.ts.net.\"}}';;\n" +
    `  serve) echo '{\"Web\":{\"pc.tail.ts.net:443\":{\"Handlers\":{\"/\":{\"Proxy\":\"http://127.0.0.1:${port}\"}}}}}';;\n` +
    "  *) exit 1;;\n" +
    "esac\n");
  chmodSync(script, 0o755);
}

// The fake LLM in a process of its own, so its fastest stream can't hold up the caller's reading.
async function fakeLlmProcess() {
  const script = fileURLToPath(new URL("../fixtures/fake_llm.mjs", import.meta.url));
  const child = startProcess(process.execPath, [script]);
  const line = await child.waitForLine(/^fake-llm 127\.0\.0\.1:\d+$/);
  return { port: Number(line.split(":")[1]), requests: [], close: () => child.stop() };
}

/**
 * Starts the fake LLM (in this process, or in its own with `llmProcess`) and the program with phone
 * access configured (`enabled` as given) on a free port, one project folder as its only recent project.
 * The program is stopped by the harness's cleanupAll; call `app.fake.close()` after it.
 */
export async function startPhoneProgram({ enabled = false, token = "c".repeat(64), env = {}, llmProcess = false } = {}) {
  const fake = llmProcess ? await fakeLlmProcess() : await startFakeLlm();
  const { home, env: homeEnv } = tempHome();
  const appFolder = join(homeEnv.XDG_DATA_HOME, "com.pellmorane.desktop");
  mkdirSync(appFolder, { recursive: true, mode: 0o700 });
  const project = join(home, "project");
  mkdirSync(project);
  writeFileSync(join(appFolder, "recent_projects.json"), JSON.stringify([project]));
  const port = await freePort();
  writeFileSync(join(appFolder, "remote.json"), JSON.stringify({ enabled, port, token }));
  fakeTailscale(join(home, "bin"), port);
  writeOpencodeConfig(homeEnv.XDG_CONFIG_HOME, fake.port);
  const program = startProcess(BIN, ["--headless"], { env: {
    ...homeEnv, ...offlineEnv(fake.port), PATH: `${join(home, "bin")}:${process.env.PATH}`,
    PELLMORANE_LOG: "warn", ...env } });
  const line = await program.waitForLine(/^dev-bridge /, 30000);
  const bridge = line.slice("dev-bridge ".length);
  const app = {
    fake, home, appFolder, project, port, token, program, bridge,
    /** One command through the dev bridge: the parsed answer; throws with the error text. */
    async invoke(command, args = {}) {
      const res = await run(INVOKE, [bridge, command, JSON.stringify(args)], { timeoutMs: 120000 });
      if (res.code !== 0) throw new Error(`${command}: ${res.stderr.trim()}`);
      return JSON.parse(res.stdout);
    },
    /** A request to the phone server with the bearer token (or `auth` when given). */
    async request(method, path, { body, auth = app.token, timeoutMs = 60000 } = {}) {
      const headers = { "x-opencode-directory": project };
      if (auth) headers.Authorization = `Bearer ${auth}`;
      if (body !== undefined) headers["Content-Type"] = "application/json";
      const response = await fetch(`http://127.0.0.1:${port}${path}`, { method, headers,
        body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(timeoutMs) });
      return { status: response.status, text: await response.text() };
    },
    readFile: (name) => readFileSync(join(appFolder, name), "utf8"),
  };
  return app;
}

/** Waits until opencode answers through "/oc/" (its first start takes a moment), then makes a session. */
export async function newSession(app) {
  await waitFor("opencode behind /oc/", async () => {
    try { return (await app.request("GET", "/oc/session", { timeoutMs: 2000 })).status === 200; } catch { return false; }
  }, 90000, 300);
  const created = await app.request("POST", "/oc/session", { body: {} });
  if (created.status !== 200) throw new Error(`session: ${created.status} ${created.text}`);
  return JSON.parse(created.text).id;
}

/**
 * Waits until the relay follows opencode's stream, as seen by `phone`: a freshly started opencode takes
 * the relay's first connections without answering them, and what happens before the relay reconnects is
 * never relayed. Makes probe sessions until one is seen created.
 */
export async function untilRelayFollows(app, phone, timeoutMs = 120000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const created = await app.request("POST", "/oc/session", { body: { title: "sonda del relay" } });
    if (created.status !== 200) throw new Error(`session: ${created.status} ${created.text}`);
    const probe = JSON.parse(created.text).id;
    try {
      await phone.until("the relay to follow opencode", (p) => p.events().some((e) =>
        e.type === "session.created" && e.properties?.info?.id === probe), 5000);
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
  }
}

/** Posts a prompt through the phone proxy; retried while a restarted opencode is not answering yet. */
export async function prompt(app, session, text) {
  return waitFor(`prompt ${text}`, async () => {
    try {
      const res = await app.request("POST", `/oc/session/${session}/prompt_async`,
        { body: { parts: [{ type: "text", text }] }, timeoutMs: 5000 });
      return res.status === 204 || res.status === 200;
    } catch { return false; }
  }, 90000, 500);
}

/** The session an event is about: the first text among sessionID, info.sessionID, part.sessionID. */
export function eventSession(event) {
  const p = event.properties || {};
  for (const value of [p.sessionID, p.info?.sessionID, p.part?.sessionID]) if (typeof value === "string") return value;
  return undefined;
}

/** A raw phone on "/hub/events": the bytes as received, the frames parsed, and its end. */
/** A stream of opencode's through the phone server's proxy, read raw over HTTP/1.0 (no chunk framing). */
export class ProxiedStream {
  constructor(port, target, token) {
    this.target = target;
    this.raw = "";
    this.waiters = [];
    this.socket = connect({ host: "127.0.0.1", port });
    this.socket.setEncoding("utf8");
    this.socket.on("connect", () => {
      this.socket.write(`GET ${target} HTTP/1.0\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\n\r\n`);
    });
    this.socket.on("data", (text) => { this.raw += text; this.wake(); });
    this.socket.on("close", () => { this.endedAt = performance.now(); this.wake(); });
    this.socket.on("error", () => {});
  }

  wake() { for (const w of [...this.waiters]) w(); }

  /** Resolves once `predicate(this)` holds; rejects after `timeoutMs`. */
  until(what, predicate, timeoutMs = 60000) {
    return PhoneStream.prototype.until.call(this, what, predicate, timeoutMs);
  }

  close() { this.socket.destroy(); }
}

export class PhoneStream {
  constructor(port, target, token) {
    this.raw = "";
    this.frames = [];   // { comment } or { event, at } in arrival order
    this.ended = false;
    this.waiters = [];
    this.socket = connect({ host: "127.0.0.1", port });
    this.socket.setEncoding("utf8");
    this.socket.on("connect", () => {
      this.socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\n\r\n`);
    });
    this.socket.on("data", (text) => this.take(text));
    this.socket.on("close", () => { this.ended = true; this.wake(); });
    this.socket.on("error", () => {});
  }

  // Parses only what is new, so a long stream costs the same per frame to the end.
  take(text) {
    const at = performance.now();
    this.raw += text;
    if (this.pending === undefined) {
      const start = this.raw.indexOf("\r\n\r\n");
      if (start < 0) return;
      this.pending = this.raw.slice(start + 4);
    } else {
      this.pending += text;
    }
    let end;
    while ((end = this.pending.indexOf("\n\n")) >= 0) {
      const piece = this.pending.slice(0, end);
      this.pending = this.pending.slice(end + 2);
      if (piece.startsWith("data: ")) this.frames.push({ event: JSON.parse(piece.slice(6)), at });
      else this.frames.push({ comment: piece });
    }
    this.wake();
  }

  wake() { for (const w of [...this.waiters]) w(); }

  /** Resolves once `predicate(this)` holds; rejects after `timeoutMs`. */
  until(what, predicate, timeoutMs = 60000) {
    if (predicate(this)) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!predicate(this)) return;
        clearTimeout(timer);
        this.waiters.splice(this.waiters.indexOf(check), 1);
        resolve();
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(check), 1);
        reject(new Error(`timed out waiting for ${what}; got ${this.raw.slice(0, 2000)}`));
      }, timeoutMs);
      this.waiters.push(check);
    });
  }

  events() { return this.frames.filter((f) => f.event).map((f) => f.event); }
  count(predicate) { return this.events().filter(predicate).length; }
  close() { this.socket.destroy(); }
}

// The program with phone access on, opencode behind the fake LLM, and the fake push service with a
// certificate of its own that the program trusts through CURL_CA_BUNDLE. Shared by the headless and the
// window suites; everything started is stopped by the e2e harness's cleanupAll.
import { mkdirSync, readFileSync, existsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { BIN, INVOKE, run, startProcess, tempHome, untilOpencode } from "../e2e/harness.mjs";
import { offlineEnv, startFakeLlm, writeOpencodeConfig } from "../fixtures/fake_llm.mjs";
import { PhoneStream, fakeTailscale, freePort, untilRelayFollows, waitFor } from "../remote/phone_harness.mjs";

const SERVICE = fileURLToPath(new URL("./fake_push_service.mjs", import.meta.url));
export const PHONE = fileURLToPath(new URL("./phone.mjs", import.meta.url));
export { waitFor };

/** A self-signed certificate for 127.0.0.1, made the way a test push service needs it. */
export async function makeCertificate(folder) {
  mkdirSync(folder, { recursive: true });
  const cert = join(folder, "cert.pem");
  const key = join(folder, "key.pem");
  const made = await run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", key, "-out", cert], { timeoutMs: 60000 });
  if (made.code !== 0) throw new Error(`openssl req: ${made.stderr}`);
  return { cert, key };
}

/**
 * The fake push service on a system-chosen port; `script` maps paths to answers. `vapidKey` makes it
 * refuse tokens whose k is any other key.
 */
export async function startPushService(folder, certificate, script, { vapidKey } = {}) {
  mkdirSync(folder, { recursive: true });
  const scriptFile = join(folder, "script.json");
  const phonesFile = join(folder, "phones.json");
  const logFile = join(folder, "service.log");
  writeFileSync(scriptFile, JSON.stringify(script));
  const args = [SERVICE, "--cert", certificate.cert, "--key", certificate.key, "--script", scriptFile,
    "--phones", phonesFile, "--log", logFile];
  if (vapidKey) args.push("--vapid-key", vapidKey);
  const child = startProcess(process.execPath, args);
  await child.waitForLine(/^listening \d+$/, 30000);
  const phones = JSON.parse(readFileSync(phonesFile, "utf8"));
  const service = {
    origin: phones.origin,
    /** The subscription JSON the phone's browser would post for `path`. */
    subscription: (path) => phones.phones[path].subscription,
    /** The same phone's key in compressed form. */
    compressedKey: (path) => phones.phones[path].compressedPublicKey,
    endpoint: (path) => phones.origin + path,
    lines: () => (existsSync(logFile) ? readFileSync(logFile, "utf8").split("\n").filter(Boolean) : []),
    /** The decrypted payloads received for `path` (every path when omitted), parsed, in arrival order. */
    payloads(path) {
      const prefix = path === undefined ? "payload " : `payload ${path} `;
      return service.lines().filter((line) => line.startsWith(prefix))
        .map((line) => JSON.parse(line.slice(line.indexOf(" ", "payload ".length) + 1)));
    },
    /** Waits until `count` payloads arrived (for `path` when given); answers them. */
    async waitForPayloads(count, { path, timeoutMs = 60000 } = {}) {
      return waitFor(`${count} push payload(s); log: ${service.lines().join(" | ")}`, () => {
        const got = service.payloads(path);
        return got.length >= count ? got : undefined;
      }, timeoutMs);
    },
  };
  return service;
}

/**
 * The program (headless unless `windowed`) with phone access on, a free port and one project folder
 * holding `projectFiles` (relative path → text), opencode configured for the fake LLM with `permission`
 * and, when given, the fake's `models` (ids; the first is the one selected); `prepareProject(folder)` then
 * works on the project folder before the program starts (so opencode first sees it as it is). The push
 * service is started once the program's key is known, with `script`. With `tailscale`, phone_harness's fake `tailscale` comes first on
 * PATH (this machine as "pc.tail.ts.net", serving the port: the HTTPS link is the first one).
 */
export async function startPushProgram(options = {}) {
  const llm = await startFakeLlm();
  try {
    return await startWith(llm, options);
  } catch (error) {
    // A listening fake LLM would keep the test process alive.
    await llm.close();
    throw error;
  }
}

async function startWith(llm, { windowed = false, projectName = "project", permission, models, projectFiles = {}, env = {},
  script = { "/ok": { status: 201 } }, tailscale = false, prepareProject }) {
  const { home, env: homeEnv } = tempHome();
  const appFolder = join(homeEnv.XDG_DATA_HOME, "com.pellmorane.desktop");
  mkdirSync(appFolder, { recursive: true, mode: 0o700 });
  const project = join(home, projectName);
  mkdirSync(project);
  for (const [name, text] of Object.entries(projectFiles)) {
    mkdirSync(dirname(join(project, name)), { recursive: true });
    writeFileSync(join(project, name), text);
  }
  await prepareProject?.(project);
  writeFileSync(join(appFolder, "recent_projects.json"), JSON.stringify([project]));
  const port = await freePort();
  const token = "d".repeat(64);
  writeFileSync(join(appFolder, "remote.json"), JSON.stringify({ enabled: true, port, token }));
  const certificate = await makeCertificate(join(home, "tls"));
  writeOpencodeConfig(homeEnv.XDG_CONFIG_HOME, llm.port, { ...(permission ? { permission } : {}), ...(models ? { models } : {}) });
  // The push service stands in on loopback, which the program refuses unless told otherwise.
  const programEnv = { ...homeEnv, ...offlineEnv(llm.port),
    CURL_CA_BUNDLE: certificate.cert, PELLMORANE_LOG: "info", PELLMORANE_PUSH_ALLOW_LOOPBACK: "1", ...env };
  if (tailscale) {
    fakeTailscale(join(home, "bin"), port);
    programEnv.PATH = `${join(home, "bin")}:${env.PATH ?? process.env.PATH}`;
  }
  const program = startProcess(BIN, windowed ? [] : ["--headless"], { env: programEnv });
  let bridge;
  if (!windowed) bridge = (await program.waitForLine(/^dev-bridge /, 30000)).slice("dev-bridge ".length);

  const app = {
    llm, home, appFolder, project, port, token, program, bridge, certificate,
    async request(method, path, { body, raw, auth = token, timeoutMs = 60000 } = {}) {
      const headers = { "x-opencode-directory": project };
      if (auth) headers.Authorization = `Bearer ${auth}`;
      if (body !== undefined || raw !== undefined) headers["Content-Type"] = "application/json";
      const response = await fetch(`http://127.0.0.1:${port}${path}`, { method, headers,
        body: raw ?? (body === undefined ? undefined : JSON.stringify(body)), signal: AbortSignal.timeout(timeoutMs) });
      return { status: response.status, text: await response.text() };
    },
    /** opencode's API through "/oc/" for the project: the parsed answer; an answer of 300 or more throws. */
    async oc(method, path, { body } = {}) {
      const res = await app.request(method, `/oc${path}${path.includes("?") ? "&" : "?"}directory=${encodeURIComponent(project)}`, { body });
      if (res.status >= 300) throw new Error(`${method} ${path}: ${res.status} ${res.text}`);
      return res.text ? JSON.parse(res.text) : null;
    },
    async invoke(command, args = {}) {
      const res = await run(INVOKE, [bridge, command, JSON.stringify(args)], { timeoutMs: 120000 });
      if (res.code !== 0) throw new Error(`${command}: ${res.stderr.trim()}`);
      return JSON.parse(res.stdout);
    },
    /** Stops the program and the fake LLM (the push service goes at clean-up). */
    async stop() {
      await program.stop();
      await llm.close();
    },
    pushFile: () => join(appFolder, "push.json"),
    readPush: () => readFileSync(join(appFolder, "push.json"), "utf8"),
    async subscribe(path) {
      const res = await app.request("POST", "/hub/push/subscribe", { body: app.service.subscription(path) });
      if (res.status !== 200) throw new Error(`subscribe ${path}: ${res.status} ${res.text}`);
      return JSON.parse(res.text);
    },
  };
  const keyAnswer = await waitFor("the phone server", async () => {
    try {
      const res = await app.request("GET", "/hub/push/key", { timeoutMs: 2000 });
      return res.status === 200 ? JSON.parse(res.text) : undefined;
    } catch { return undefined; }
  }, 60000, 200);
  app.key = keyAnswer.key;
  app.service = await startPushService(join(home, "push-service"), certificate, script, { vapidKey: app.key });
  return app;
}

/** A raw phone on "/hub/events", its head received. */
export async function phoneStream(app) {
  const phone = new PhoneStream(app.port, "/hub/events", app.token);
  await phone.until("the stream's head", (p) => p.raw.includes("\r\n\r\n"));
  return phone;
}

/**
 * Waits for opencode behind "/oc/", makes a session with this title and waits until the relay follows
 * opencode's events, so the session's turns are all seen.
 */
export async function newSession(app, phone, title) {
  await untilOpencode(app, 120000);
  const created = await app.request("POST", "/oc/session", { body: { title } });
  if (created.status !== 200) throw new Error(`session: ${created.status} ${created.text}`);
  await untilRelayFollows(app, phone);
  return JSON.parse(created.text);
}

export async function prompt(app, session, text) {
  const res = await app.request("POST", `/oc/session/${session}/prompt_async`, { body: { parts: [{ type: "text", text }] } });
  if (res.status !== 204 && res.status !== 200) throw new Error(`prompt: ${res.status} ${res.text}`);
}

/** The url a notice about `sessionId` in `folder` opens: both encoded, unreserved characters kept. */
export function noticeUrl(folder, sessionId) {
  const encode = (text) => encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `/?p=${encode(folder)}&s=${encode(sessionId)}`;
}

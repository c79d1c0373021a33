// The bridge self-test behind bridge-check.html: the window and browser tests load that page and read
// its verdict from the title and from the JSON in <pre id="result">.

import { jsonStringHead } from "../../base/jsonHead";
import { SETTINGS } from "../../base/storageKeys";
import { errorText, inDesktopApp, invokeCommand, listenEvent, loadSetting, newChannel, saveSetting } from "../../bridge";

export const EXPECTED_VERSION = "0.2.0";
export const PING_EVENT = "bridge-check://ping";
export const CHANNEL_COUNT = 200;
// A reply of about 3 MB, longer than the pieces the program cuts long messages into, of characters one to
// four bytes long and ones JSON escapes: the test host's "probe_text" repeats the unit `count` times.
export const LONG_TEXT_UNIT = 'añ漢😀"\\\n';
export const LONG_TEXT_COUNT = 250_000;
// The one value the restart test keeps in local storage.
export const PROBE_SETTING = "bridgeCheck.probe";

export interface CheckRow {
  name: string;
  ok: boolean;
  detail?: string;
}

export interface BridgeCheckResult {
  ok: boolean;
  summary: string;
  checks: CheckRow[];
  domContentLoadedAt: number;
  // Wall-clock time of DOMContentLoaded, so a test can measure from the process start.
  domContentLoadedEpochMs?: number;
  version?: string;
  origin?: string;
  channelReceived?: number;
  setTitleError?: string;
  secureContext?: boolean;
  settingBefore?: unknown;
  opencodeSessions?: number;
}

export interface BridgeCheckOptions {
  // The page's query ("?echo=1234&channel=1").
  search: string;
  domContentLoadedAt: number;
  domContentLoadedEpochMs?: number;
  pingTimeoutMs?: number;
  channelTimeoutMs?: number;
  opencodeTimeoutMs?: number;
}

type Step = { name: string; run: () => Promise<string | undefined> };

// Resolves the verdict; never rejects. Checks run in order and stop at the first failure, since each
// one needs the bridge the earlier ones proved.
export async function runBridgeCheck(options: BridgeCheckOptions): Promise<BridgeCheckResult> {
  const query = new URLSearchParams(options.search);
  const result: BridgeCheckResult = {
    ok: false,
    summary: "",
    checks: [],
    domContentLoadedAt: options.domContentLoadedAt,
    domContentLoadedEpochMs: options.domContentLoadedEpochMs,
    secureContext: typeof window === "undefined" ? undefined : window.isSecureContext,
  };

  const steps: Step[] = [
    { name: "bridge", run: checkBridge },
    {
      name: "version",
      run: async () => {
        result.version = await checkVersion();
        return result.version;
      },
    },
    { name: "event", run: () => checkEvent(options.pingTimeoutMs ?? 2000) },
  ];
  const echo = query.get("echo");
  if (echo !== null) {
    steps.push({
      name: "origin",
      run: async () => {
        result.origin = await fetchOrigin(echo);
        return result.origin;
      },
    });
  }
  if (query.get("channel") === "1") {
    steps.push({
      name: "channel",
      run: async () => {
        result.channelReceived = await checkChannel(options.channelTimeoutMs ?? 5000);
        return `${result.channelReceived} in order`;
      },
    });
  }

  if (query.get("long") === "1") steps.push({ name: "long", run: checkLongReply });
  if (query.get("errors") === "1") steps.push({ name: "errors", run: checkRefusals });
  const setting = query.get("setting");
  if (setting !== null) {
    steps.push({
      name: "setting",
      run: async () => {
        result.settingBefore = loadSetting<unknown>(PROBE_SETTING, null);
        if (setting !== "") saveSetting(PROBE_SETTING, setting);
        return `before ${JSON.stringify(result.settingBefore)}`;
      },
    });
  }
  // The workbench window test stores the interface zoom the next start applies.
  const zoom = query.get("zoom");
  if (zoom !== null) {
    steps.push({
      name: "zoom",
      run: async () => {
        saveSetting(SETTINGS.viewZoom.name, Number(zoom));
        return `stored ${zoom}`;
      },
    });
  }
  if (query.get("opencode") === "1") {
    steps.push({
      name: "opencode",
      run: async () => {
        result.opencodeSessions = await fetchSessions(options.opencodeTimeoutMs ?? 90000);
        return `${result.opencodeSessions} sessions`;
      },
    });
  }

  for (const step of steps) {
    try {
      const detail = await step.run();
      result.checks.push(detail === undefined ? { name: step.name, ok: true } : { name: step.name, ok: true, detail });
    } catch (error) {
      result.checks.push({ name: step.name, ok: false, detail: describe(error) });
      break;
    }
  }

  const failed = result.checks.find((row) => !row.ok);
  result.ok = failed === undefined;
  result.summary = failed ? `bridge-check fail: ${failed.name}: ${failed.detail ?? ""}` : "bridge-check ok";
  return result;
}

export interface BridgeCheckTarget {
  document: { title: string };
  output: { textContent: string | null };
}

// Sets the page title and the window title to the summary, then writes the JSON (last, so a test
// that waits for it sees both titles already set). With `report=1` in the query the verdict also goes to
// the test host's "probe_report" command, which prints it where the window test reads it.
export async function publishBridgeCheck(result: BridgeCheckResult, target: BridgeCheckTarget, search = ""): Promise<void> {
  target.document.title = result.summary;
  if (inDesktopApp()) {
    try {
      await within(
        invokeCommand("plugin:window|set_title", { label: "main", value: result.summary }),
        2000,
        () => "set_title did not answer",
      );
    } catch (error) {
      result.setTitleError = describe(error);
    }
  }
  target.output.textContent = JSON.stringify(result, null, 2);
  if (inDesktopApp() && new URLSearchParams(search).get("report") === "1") {
    // Best effort: only the test host has the command, and the title already carries the verdict.
    await invokeCommand("probe_report", { summary: result.summary, result }).catch(() => undefined);
  }
}

async function checkBridge(): Promise<undefined> {
  if (typeof window === "undefined" || window.__PELLMORANE__ === undefined) throw "window.__PELLMORANE__ is missing";
  if (!inDesktopApp()) throw "inDesktopApp() is false";
  return undefined;
}

async function checkVersion(): Promise<string> {
  const version = await invokeCommand<unknown>("plugin:app|version");
  if (version !== EXPECTED_VERSION) throw `got ${JSON.stringify(version)}`;
  return version;
}

async function checkEvent(timeoutMs: number): Promise<undefined> {
  let deliver: (payload: unknown) => void = () => {};
  const received = new Promise<unknown>((resolve) => {
    deliver = resolve;
  });
  // The program handles a page's calls in order, so the registration is in place before the emit.
  const unlisten = listenEvent(PING_EVENT, deliver);
  try {
    await invokeCommand("plugin:event|emit", { event: PING_EVENT, payload: { n: 1 } });
    const payload = await within(received, timeoutMs, () => `no ${PING_EVENT} within ${timeoutMs} ms`);
    if (JSON.stringify(payload) !== JSON.stringify({ n: 1 })) throw `payload ${JSON.stringify(payload)}`;
  } finally {
    unlisten();
  }
  return undefined;
}

// The reply comes whole, and the start of its text is heard before it.
async function checkLongReply(): Promise<string> {
  let head: string | null = null;
  const text = await invokeCommand<unknown>("probe_text", { unit: LONG_TEXT_UNIT, count: LONG_TEXT_COUNT }, (start) => {
    head ??= start;
  });
  const expected = LONG_TEXT_UNIT.repeat(LONG_TEXT_COUNT);
  if (typeof text !== "string") throw `not a text: ${typeof text}`;
  if (text !== expected) {
    let at = 0;
    while (at < text.length && text[at] === expected[at]) at++;
    throw `${text.length} of ${expected.length} characters, first difference at ${at}`;
  }
  const start = head === null ? null : jsonStringHead(head);
  if (start === null || start.length === 0) throw "the start of the reply was not heard before it";
  if (!expected.startsWith(start)) throw `the start heard (${start.length} characters) is not the reply's start`;
  return `${text.length} characters, the first ${start.length} heard before`;
}

// The page's calls the program must refuse, with the command table's texts.
async function checkRefusals(): Promise<string> {
  const cases = [
    { cmd: "nope", text: "Command nope not found" },
    { cmd: "plugin:shell|spawn", text: "Command plugin:shell|spawn not allowed by ACL" },
    { cmd: "plugin:autostart|enable", text: "Command plugin:autostart|enable not allowed by ACL" },
  ];
  for (const c of cases) {
    const outcome = await invokeCommand(c.cmd).then(
      () => "resolved",
      (error: unknown) => (error instanceof Error ? error.message : `not an Error: ${errorText(error)}`),
    );
    if (outcome !== c.text) throw `${c.cmd}: ${outcome}`;
  }
  return `${cases.length} refused`;
}

// opencode's session list, fetched by the page itself with the program's Basic credentials. A cold
// opencode may take a while to answer: failed attempts are retried until the time is up (a refused
// cross-origin answer looks the same to the page, so it fails at the end).
async function fetchSessions(timeoutMs: number): Promise<number> {
  const server = await invokeCommand<{ url: string; username: string; password: string }>("server_config");
  const deadline = Date.now() + timeoutMs;
  const headers = { Authorization: `Basic ${btoa(`${server.username}:${server.password}`)}` };
  let response: Response | undefined;
  while (!response) {
    try {
      // An opencode still starting may take the connection and not answer yet.
      response = await fetch(`${server.url}/session`, { headers, signal: AbortSignal.timeout(5000) });
    } catch (error) {
      if (Date.now() >= deadline) throw `${describe(error)} (${server.url})`;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
  if (!response.ok) throw `HTTP ${response.status}`;
  const sessions: unknown = await response.json();
  if (!Array.isArray(sessions)) throw `not a list: ${JSON.stringify(sessions).slice(0, 80)}`;
  return sessions.length;
}

async function fetchOrigin(port: string): Promise<string> {
  const number = /^\d{1,5}$/.test(port) ? Number(port) : 0;
  if (number < 1 || number > 65535) throw `bad echo port ${JSON.stringify(port)}`;
  const response = await fetch(`http://127.0.0.1:${number}/origin`);
  const text = await response.text();
  if (!response.ok) throw `HTTP ${response.status}`;
  return text;
}

async function checkChannel(timeoutMs: number): Promise<number> {
  const messages: unknown[] = [];
  let complete: () => void = () => {};
  const all = new Promise<void>((resolve) => {
    complete = resolve;
  });
  const channel = newChannel<unknown>((message) => {
    messages.push(message);
    if (messages.length === CHANNEL_COUNT) complete();
  });
  await invokeCommand("probe_channel", { count: CHANNEL_COUNT, onEvent: channel });
  await within(all, timeoutMs, () => `${messages.length} of ${CHANNEL_COUNT} messages within ${timeoutMs} ms`);
  const wrong = messages.findIndex((message, index) => sequenceNumber(message) !== index);
  if (wrong >= 0) throw `message ${wrong} was ${JSON.stringify(messages[wrong])}`;
  return messages.length;
}

// The test host sends {n: i}; a bare number is taken too.
function sequenceNumber(message: unknown): unknown {
  if (typeof message === "object" && message !== null && "n" in message) return message.n;
  return message;
}

function within<T>(promise: Promise<T>, timeoutMs: number, reason: () => string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(reason()), timeoutMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function describe(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}

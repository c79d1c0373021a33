// Phones on "/hub/events" timed beside a direct subscriber of opencode's own "/global/event", and a crowd
// of other phones in a process of their own. Shared by the fan-out test and the relay benchmarks.
// Run directly it is one group of the crowd:
//   node listeners.mjs PORT TARGET TOKEN COUNT ADDRESS
// opens COUNT phones from ADDRESS, prints "ready" once every head has come, then "idle <deltas>..." once
// every phone has seen "session.idle": each phone's count of token events up to it.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import http from "node:http";
import { connect } from "node:net";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { eventSession, opencodePid, prompt, waitFor } from "../remote/phone_harness.mjs";

// The program admits 64 connections at once from one address, and notices a phone gone only when a write
// to it fails: each group of a crowd takes a loopback address of its own, never reused in a run.
const PER_ADDRESS = 50;
let nextBlock = 0;

const IDLE = '"session.idle"';
const DELTA = "message.part.delta";

/** The relay's text of a JSON value: keys sorted at every depth, so a direct event is keyed the same way. */
export function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value && typeof value === "object")
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(",")}}`;
  return JSON.stringify(value);
}

/**
 * Cuts a stream into the pieces between `separator`s as its text comes; with `afterHead`, what comes
 * before the end of an HTTP head is left out. `feed` answers the pieces the text completed.
 */
class Pieces {
  constructor(separator, afterHead) { this.separator = separator; this.pending = ""; this.head = !afterHead; }
  feed(text) {
    this.pending += text;
    if (!this.head) {
      const start = this.pending.indexOf("\r\n\r\n");
      if (start < 0) return [];
      this.pending = this.pending.slice(start + 4);
      this.head = true;
    }
    const out = [];
    let end;
    while ((end = this.pending.indexOf(this.separator)) >= 0) {
      out.push(this.pending.slice(0, end));
      this.pending = this.pending.slice(end + this.separator.length);
    }
    return out;
  }
}

/**
 * Chunks as they arrive, each with its arrival time; nothing else is done on arrival, so a busy reader
 * doesn't skew the timestamps. Parsed once the stream is over.
 */
export class Collector {
  constructor() { this.chunks = []; this.tail = ""; this.idle = false; }
  take(text) {
    this.chunks.push([performance.now(), text]);
    const seen = this.tail + text;
    if (seen.includes(IDLE)) this.idle = true;
    this.tail = seen.slice(-32);
  }
  // Each complete piece between `separator`s with the arrival time of the chunk that completed it; with
  // `skip`, what comes before the end of an HTTP head is left out.
  pieces(separator, skip = 0) {
    const cutter = new Pieces(separator, skip !== 0);
    return this.chunks.flatMap(([at, text]) => cutter.feed(text).map((piece) => [at, piece]));
  }
  // The phone's events, parsed, with their arrival times.
  events() {
    return this.pieces("\n\n", 1).filter(([, piece]) => piece.startsWith("data: "))
      .map(([at, piece]) => [at, JSON.parse(piece.slice(6))]);
  }
}

/** opencode's stream read directly (node's http undoes the chunked coding); resolves with its stop. */
export function directStream(server, collector, timeoutMs) {
  const auth = "Basic " + Buffer.from(`${server.username}:${server.password}`).toString("base64");
  return new Promise((resolve, reject) => {
    const request = http.get(`${server.url}/global/event`,
      { headers: { Authorization: auth, Accept: "text/event-stream" }, agent: false }, (response) => {
        response.setEncoding("utf8");
        response.on("data", (text) => collector.take(text));
        response.on("error", () => {});
        request.setTimeout(0);
        resolve(() => request.destroy());
      });
    // A freshly started opencode may take a connection and not answer yet: that try is dropped.
    request.setTimeout(timeoutMs, () => request.destroy(new Error("no answer")));
    request.on("error", reject);
  });
}

/** A phone on the raw socket, every chunk handed to `take`. */
export function phoneStream(port, target, token, take, localAddress = "127.0.0.1") {
  const socket = connect({ host: "127.0.0.1", port, localAddress });
  socket.setEncoding("utf8");
  socket.on("connect", () => socket.write(`GET ${target} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${token}\r\n\r\n`));
  socket.on("data", take);
  socket.on("error", () => {});
  return socket;
}

/**
 * The direct subscriber's events of `session` since `since`, keyed like the relay's text: `match` takes a
 * phone's event and answers the direct arrival of the same event (each arrival once, oldest first), or
 * undefined; `deltas` counts the token events.
 */
export function directEvents(direct, session, since) {
  const seen = new Map();
  let deltas = 0;
  for (const [at, line] of direct.pieces("\n")) {
    if (at < since || !line.startsWith("data:")) continue;
    let event;
    try { event = JSON.parse(line.slice(5)); } catch { continue; }
    const payload = event.payload || {};
    if (eventSession({ properties: payload.properties }) !== session) continue;
    const key = `${payload.type}|${canonical(payload.properties ?? null)}`;
    if (!seen.has(key)) seen.set(key, []);
    seen.get(key).push(at);
    if (payload.type === DELTA) deltas++;
  }
  return { deltas, match: (event) => seen.get(`${event.type}|${canonical(event.properties)}`)?.shift() };
}

/** CPU seconds a process has used, user and system (its children not counted). */
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
export function cpuSeconds(pid) {
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th of them.
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

// One group of phones from one address, in a node process of its own.
function startGroup(port, target, token, count, address) {
  const script = fileURLToPath(import.meta.url);
  const child = spawn(process.execPath, [script, String(port), target, token, String(count), address],
    { stdio: ["pipe", "pipe", "inherit"] });
  // Lines are kept until asked for: the group may be done before the caller asks.
  const lines = [];
  const waiting = [];
  let exit;
  const hand = () => {
    while (waiting.length && lines.length) waiting.shift().resolve(lines.shift());
    if (exit !== undefined) for (const w of waiting.splice(0)) w.reject(new Error(`the crowd ended (${exit})`));
  };
  createInterface({ input: child.stdout }).on("line", (line) => { lines.push(line); hand(); });
  const ended = new Promise((resolve) => child.on("close", (code, signal) => {
    exit = code ?? signal;
    hand();
    resolve();
  }));
  const next = (what, timeoutMs) => new Promise((resolve, reject) => {
    const waiter = { resolve: (line) => { clearTimeout(timer); resolve(line); },
      reject: (error) => { clearTimeout(timer); reject(error); } };
    const timer = setTimeout(() => {
      waiting.splice(waiting.indexOf(waiter), 1);
      reject(new Error(`the crowd: timed out waiting for ${what}`));
    }, timeoutMs);
    waiting.push(waiter);
    hand();
  });
  return {
    ready: next("every head", 60000).then((line) => {
      if (line !== "ready") throw new Error(`the crowd: ${line}`);
    }),
    async idle(timeoutMs) {
      const line = await next("session.idle on every phone", timeoutMs);
      if (!line.startsWith("idle")) throw new Error(`the crowd: ${line}`);
      return line.split(" ").slice(1).map(Number);
    },
    async stop() {
      child.kill("SIGKILL");
      await ended;
    },
  };
}

/**
 * `count` phones on `target` in node processes of their own, so that reading them doesn't hold up the
 * caller's timing or fall behind the program. `ready` resolves once every head has come; `idle()` once
 * every phone saw "session.idle", with each phone's count of token events up to it.
 */
export function startCrowd(port, target, token, count) {
  const groups = [];
  for (let first = 0; first < count; first += PER_ADDRESS) {
    if (nextBlock > 255) throw new Error("the crowds have used up their addresses");
    groups.push(startGroup(port, target, token, Math.min(PER_ADDRESS, count - first), `127.1.${nextBlock++}.1`));
  }
  // Every group's promise is taken at once, so that none rejects unheeded.
  const ready = Promise.all(groups.map((group) => group.ready));
  return {
    ready,
    async idle(timeoutMs = 300000) {
      return (await Promise.all(groups.map((group) => group.idle(timeoutMs)))).flat();
    },
    async stop() {
      await Promise.all(groups.map((group) => group.stop()));
    },
  };
}

export const percentile = (sorted, p) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN;
const median = (values) => percentile([...values].sort((a, b) => a - b), 0.5);

/**
 * One answer of `tokens` tokens in `session` watched by `listeners` phones (one timed here, the rest in a
 * crowd) and by a direct subscriber of opencode. Answers the timed phone's delay behind the direct
 * subscriber per event (`delays`, sorted, with `p50` and `p99`), the median time from the prompt to an
 * event on each side (`ours`, `peer`), how many of the phone's events were matched, the token events
 * each side saw, the bytes the timed phone received, and the CPU seconds the program and opencode spent
 * until every phone had the answer.
 */
export async function fanoutRound(app, session, { listeners, tokens }) {
  const target = `/hub/events?session=${session}`;
  const server = await app.invoke("server_config");
  const crowd = startCrowd(app.port, target, app.token, listeners - 1);
  const direct = new Collector();
  const phone = new Collector();
  let stop = () => {};
  let socket;
  try {
    await crowd.ready;
    stop = await directStream(server, direct, 10000);
    socket = phoneStream(app.port, target, app.token, (text) => phone.take(text));
    await waitFor("the timed phone's head", () => phone.chunks.some(([, text]) => text.includes(": ok\n\n")), 30000, 10);
    await waitFor("opencode's stream", () => direct.chunks.length > 0, 30000, 10);
    const program = app.program.child.pid;
    const opencode = opencodePid(program);
    const cpuBefore = [cpuSeconds(program), cpuSeconds(opencode)];
    const promptAt = performance.now();
    await prompt(app, session, `tokens ${tokens}`);
    await waitFor("session.idle on the timed phone", () => phone.idle, 300000, 20);
    await waitFor("session.idle directly", () => direct.idle, 60000, 20);
    const crowdDeltas = await crowd.idle();
    const cpu = cpuSeconds(program) - cpuBefore[0];
    const opencodeCpu = cpuSeconds(opencode) - cpuBefore[1];

    const seen = directEvents(direct, session, promptAt);
    const events = phone.events().filter(([at, event]) => at >= promptAt && event.type !== "resync");
    const delays = [];
    const fromPrompt = { ours: [], peer: [] };
    for (const [at, event] of events) {
      const from = seen.match(event);
      if (from === undefined) continue;
      delays.push(at - from);
      fromPrompt.ours.push(at - promptAt);
      fromPrompt.peer.push(from - promptAt);
    }
    delays.sort((a, b) => a - b);
    return {
      delays, p50: percentile(delays, 0.5), p99: percentile(delays, 0.99),
      ours: median(fromPrompt.ours), peer: median(fromPrompt.peer),
      matched: delays.length, received: events.length,
      deltas: { phone: events.filter(([, event]) => event.type === DELTA).length, direct: seen.deltas, crowd: crowdDeltas },
      bytes: phone.chunks.reduce((sum, [, text]) => sum + Buffer.byteLength(text), 0),
      cpu, opencodeCpu,
    };
  } finally {
    stop();
    socket?.destroy();
    await crowd.stop();
  }
}

// --- a group's own process ---

function group(port, target, token, count, address) {
  let heads = 0;
  let idle = 0;
  const deltas = new Array(count).fill(0);
  for (let i = 0; i < count; i++) {
    let done = false;
    const cutter = new Pieces("\n\n", true);
    phoneStream(port, target, token, (text) => {
      if (done) return;
      for (const piece of cutter.feed(text)) {
        if (piece === ": ok") {
          if (++heads === count) console.log("ready");
          continue;
        }
        if (!piece.startsWith("data: ")) continue;
        if (piece.includes(`"type":"${DELTA}"`)) deltas[i]++;
        if (piece.includes(IDLE)) {
          done = true;
          if (++idle === count) console.log(`idle ${deltas.join(" ")}`);
          return;
        }
      }
    }, address).on("close", () => {
      if (!done) { console.log(`phone ${i} ended early`); process.exit(1); }
    });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [port, target, token, count, address] = process.argv.slice(2);
  group(Number(port), target, token, Number(count), address);
}

// Relay latency: in each of five rounds (after a warm-up) the fake LLM streams 500 tokens as fast as it can while one node process watches
// opencode's own "/global/event" (the peer) and four phones on "/hub/events?session=S"; each phone
// event is matched to the same event seen directly. Then the program's peak RSS while one phone with
// a 4 KiB receive buffer never reads during a longer stream.
//   PELLMORANE_BUILD_DIR=build node bench/live/relay_latency.mjs
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { cleanupAll } from "../../tests/e2e/harness.mjs";
import { median } from "../side_by_side.mjs";
import { PhoneStream, newSession, prompt, startPhoneProgram, waitFor } from "../../tests/remote/phone_harness.mjs";
import { Collector, directStream, percentile, phoneStream, directEvents } from "../../tests/live/listeners.mjs";

const TOKENS = Number(process.env.RELAY_TOKENS || 500);
const RELAY_ROUNDS = 5;
const STALL_TOKENS = Number(process.env.RELAY_STALL_TOKENS || 40000); // past the queue cap
const PHONES = 4;
const QUEUE_CAP_MIB = 8;

const fmt = (ms) => `${ms.toFixed(2)} ms`;

function peakRss(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const read = (key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(status)[1]) / 1024;
  return { now: read("VmRSS"), peak: read("VmHWM") };
}

// A phone that never reads: its receive buffer set to 4 KiB before connecting (node can't set it).
function stalledPhone(port, target, token) {
  const script = [
    "import socket, sys, time",
    "s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)",
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)",
    `s.connect(("127.0.0.1", ${port}))`,
    `s.sendall(b"GET ${target} HTTP/1.1\\r\\nHost: x\\r\\nAuthorization: Bearer ${token}\\r\\n\\r\\n")`,
    "print('connected', flush=True)",
    "sys.stdin.readline()",
    "s.settimeout(10)",
    "got, closed = 0, False",
    "while True:",
    "    try: piece = s.recv(65536)",
    "    except socket.timeout: break",
    "    if not piece: closed = True; break",
    "    got += len(piece)",
    "print(got, closed, flush=True)",
  ].join("\n");
  return spawn("python3", ["-c", script], { stdio: ["pipe", "pipe", "inherit"] });
}

async function main() {
  const app = await startPhoneProgram({ enabled: true, llmProcess: true });
  try {
    const session = await newSession(app);

    // --- latency and throughput, in rounds of one prompt each ---
    // The relay subscribed to opencode at start; opencode writes to its subscribers in the order they
    // came, so the peer, subscribing now, is served after the relay's connection.
    const server = await app.invoke("server_config");
    const round = async () => {
      const direct = new Collector();
      const stop = await directStream(server, direct, 10000);
      const collectors = Array.from({ length: PHONES }, () => new Collector());
      const sockets = collectors.map((c) => phoneStream(app.port, `/hub/events?session=${session}`, app.token, (text) => c.take(text)));
      await waitFor("the phones' heads", () => collectors.every((c) => c.chunks.some(([, t]) => t.includes(": ok\n\n"))));
      await waitFor("opencode's stream", () => direct.chunks.length > 0);
      const promptAt = performance.now();
      await prompt(app, session, `tokens ${TOKENS}`);
      await waitFor("session.idle on every phone", () => collectors.every((c) => c.idle), 300000, 20);
      await waitFor("session.idle directly", () => direct.idle, 30000, 20);
      stop();
      for (const socket of sockets) socket.destroy();

      const seen = directEvents(direct, session, promptAt);
      const phoneEvents = collectors.map((c) => c.events().filter(([at, event]) => at >= promptAt && event.type !== "resync"));
      const delays = [];
      const matchedDirect = [];
      let unmatched = 0;
      for (const [at, event] of phoneEvents[0]) {
        const from = seen.match(event);
        if (from === undefined) { unmatched++; continue; }
        delays.push(at - from);
        matchedDirect.push(from);
      }
      delays.sort((a, b) => a - b);
      const span = (times) => (Math.max(...times) - Math.min(...times)) / 1000;
      const total = phoneEvents.reduce((n, list) => n + list.length, 0);
      const phoneRate = total / span(phoneEvents.flatMap((list) => list.map(([at]) => at))) / PHONES;
      const directRate = matchedDirect.length / span(matchedDirect);
      if (!(phoneRate > 0) || !(directRate > 0)) throw new Error("no events were matched");
      rounds.push({ p50: percentile(delays, 0.5), p99: percentile(delays, 0.99), phoneRate, directRate,
        matched: delays.length, received: phoneEvents[0].length, unmatched,
        deltas: phoneEvents[0].filter(([, e]) => e.type === "message.part.delta").length });
      // Milliseconds per event: a phone's, and the direct subscriber's.
      return { phone: 1000 / phoneRate, direct: 1000 / directRate };
    };
    // Both sides are measured in the same round (they read the same stream at once); each round's ratio is
    // one phone's time per event over the direct one's.
    const rounds = [];
    await round(); // warm-up
    rounds.length = 0;
    const ratios = [];
    for (let i = 0; i < RELAY_ROUNDS; i++) {
      const { phone, direct } = await round();
      ratios.push(phone / direct);
    }
    const mid = (key) => median(rounds.map((r) => r[key]));
    console.log(`relay latency (${TOKENS} tokens a round, ${mid("deltas")} deltas): phone - direct p50 ${fmt(mid("p50"))}, ` +
      `p99 ${fmt(mid("p99"))} (medians of ${RELAY_ROUNDS} rounds)`);
    console.log(`relay throughput: ${PHONES} phones, ${mid("phoneRate").toFixed(0)} events/s each, direct ` +
      `${mid("directRate").toFixed(0)} events/s, time per event median ratio ${median(ratios).toFixed(2)} ` +
      `(${RELAY_ROUNDS} rounds), matched ${mid("matched")} = ${mid("received") - mid("unmatched")} of ${mid("received")}`);
    console.log("relay note: the peer subscribed after the relay, and opencode serves its subscribers in order, " +
      "so a negative delay means the phone got the event before the direct subscriber did");

    // --- memory with a stalled phone ---
    const before = peakRss(app.program.child.pid);
    const stalled = stalledPhone(app.port, `/hub/events?session=${session}`, app.token);
    await new Promise((resolve, reject) => {
      stalled.stdout.once("data", resolve);
      stalled.once("exit", () => reject(new Error("python3 could not start the stalled phone")));
    });
    const watcher = new PhoneStream(app.port, `/hub/events?session=${session}`, app.token);
    await watcher.until("the head", (p) => p.raw.includes(": ok\n\n"));
    const mark = watcher.frames.length;
    let peak = before.now;
    const sampler = setInterval(() => { peak = Math.max(peak, peakRss(app.program.child.pid).now); }, 50);
    await prompt(app, session, `tokens ${STALL_TOKENS}`);
    await watcher.until("idle", (p) => p.frames.slice(mark).some((f) => f.event?.type === "session.idle"), 600000);
    clearInterval(sampler);
    const after = peakRss(app.program.child.pid);
    const bytes = watcher.raw.length;
    const growth = Math.max(peak, after.peak) - before.now;
    // Now the stalled phone drains its socket: the bytes it was sent before its stream ended.
    const report = new Promise((resolve) => {
      let out = "";
      stalled.stdout.on("data", (text) => { out += text; if (out.includes("\n")) resolve(out.trim()); });
    });
    stalled.stdin.write("read\n");
    const [got, closed] = (await report).split(" ");
    console.log(`stalled phone (${STALL_TOKENS} tokens, ${(bytes / 1048576).toFixed(1)} MiB to the reading phone): ` +
      `program RSS ${before.now.toFixed(1)} MiB before, peak ${Math.max(peak, after.peak).toFixed(1)} MiB, ` +
      `growth ${growth.toFixed(1)} MiB against the ${QUEUE_CAP_MIB} MiB queue cap (${(100 * growth / QUEUE_CAP_MIB).toFixed(0)} % of it, a bound, not a peer); ` +
      `the stalled phone got ${(Number(got) / 1048576).toFixed(2)} MiB, stream ${closed === "True" ? "ended" : "still open"}`);
    stalled.kill("SIGKILL");
    watcher.close();
  } finally {
    await cleanupAll();
    await app.fake.close();
  }
}

await main();

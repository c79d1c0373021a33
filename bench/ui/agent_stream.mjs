// The page following the agent, beside a raw SSE client of opencode's /event in the same run.
// 1. A fast stream: the fake LLM (in a process of its own) streams "tokens N" into the conversation the page
//    shows while a raw node client (in a process of its own, so the browser driver never delays it) reads
//    the same stream. Per round: the time from the first delta (on either side) to the last, applied by the
//    page's store (its batch mark) and seen by the raw client, and their ratio; the delay from the raw client
//    seeing each delta to the page applying it (median, p95); the page's store updates per second and its
//    longest main-thread task (a busy page, not a slow store, is what holds batches back). All times are on
//    one clock (performance.timeOrigin + now in every process, each process's offset from the bench's
//    measured by round trips and taken off). Rounds alternate which of the two subscribed first, since
//    opencode writes to its subscribers in turn.
// 2. Resynchronisation with 500 sessions after a reconnect: the page's connections to opencode are cut
//    (ss -K, as root) and the page's own marks time the resynchronisation it starts (session list,
//    configuration reads, the open conversation); the peer makes the same requests from node on a fresh
//    connection pool. Alternating over rounds, median ratio.
//   PELLMORANE_BUILD_DIR=build node bench/ui/agent_stream.mjs
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import {
  agentHome, cleanupAll, launchChromium, opencodeApi, startHeadless, startProcess, waitFor,
} from "../../tests/e2e/harness.mjs";
import { alternate, median } from "../side_by_side.mjs";

const TOKENS = Number(process.env.PELLMORANE_AGENT_TOKENS ?? 5000);
const ROUNDS = Number(process.env.PELLMORANE_AGENT_ROUNDS ?? 6);
const SESSIONS = Number(process.env.PELLMORANE_AGENT_SESSIONS ?? 500);
const RESYNC_ROUNDS = Number(process.env.PELLMORANE_AGENT_RESYNC_ROUNDS ?? 7);
const BATCH_MARK = "pellmorane:agent-batch";
const RESYNC_MARK = "pellmorane:agent-resync";
const MODEL = { providerID: "openai", modelID: "fake-model" };
// A fresh opencode may take long to answer on a loaded machine.
const BOOT_MS = 240000;

const clock = () => performance.timeOrigin + performance.now();
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// The raw client: every chunk stamped on arrival, before any parsing; the deltas of the session are
// counted once the session is idle. A line "clock" on stdin is answered with its clock (offset check).
const RAW_CLIENT = `
import { createInterface } from "node:readline";
const clock = () => performance.timeOrigin + performance.now();
createInterface({ input: process.stdin }).on("line", () => console.log("clock " + clock()));
const [url, auth, folder, session] = process.argv.slice(1);
const res = await fetch(url + "/event", { headers: { Authorization: auth, "x-opencode-directory": encodeURIComponent(folder), Accept: "text/event-stream" } });
if (!res.ok) { console.error("status " + res.status); process.exit(1); }
console.log("open");
const decoder = new TextDecoder();
const seen = [];
let buffer = "";
let chunkAt = 0;
for await (const chunk of res.body) {
  chunkAt = clock();
  buffer += decoder.decode(chunk, { stream: true });
  let cut;
  while ((cut = buffer.indexOf("\\n\\n")) >= 0) {
    const block = buffer.slice(0, cut);
    buffer = buffer.slice(cut + 2);
    const data = block.split("\\n").filter((l) => l.startsWith("data:")).map((l) => l.slice(5).trimStart()).join("\\n");
    if (!data) continue;
    let event;
    try { event = JSON.parse(data); } catch { continue; }
    const p = event.properties ?? {};
    if (event.type === "server.connected") console.log("connected");
    if (event.type === "message.part.delta" && p.sessionID === session) seen.push(chunkAt);
    if (event.type === "session.idle" && p.sessionID === session) { console.log("seen " + JSON.stringify(seen)); process.exit(0); }
  }
}`;

function startRawClient(config, folder, session) {
  const auth = `Basic ${Buffer.from(`${config.username}:${config.password}`).toString("base64")}`;
  const child = spawn(process.execPath, ["--input-type=module", "-e", RAW_CLIENT, config.url, auth, folder, session],
    { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) if (w.pattern.test(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const next = (pattern, timeoutMs) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`raw client: no ${pattern} within ${timeoutMs} ms`)), timeoutMs);
    waiters.push({ pattern, resolve: (line) => { clearTimeout(timer); resolve(line); } });
    exited.then(() => { clearTimeout(timer); reject(new Error(`raw client ended before ${pattern}`)); });
  });
  const seen = (pattern) => lines.find((l) => pattern.test(l));
  return {
    async opened() {
      if (!seen(/^connected$/)) await next(/^connected$/, 60000);
    },
    // Its clock minus the bench's, from the round trip with the smallest span.
    async offset() {
      let best;
      for (let i = 0; i < 15; i++) {
        const asked = clock();
        const answer = next(/^clock /, 10000);
        child.stdin.write("clock\n");
        const theirs = Number((await answer).slice(6));
        const back = clock();
        if (!best || back - asked < best.span) best = { span: back - asked, offset: theirs - (asked + back) / 2 };
      }
      return best;
    },
    done: () => (seen(/^seen /) ? Promise.resolve(seen(/^seen /)) : next(/^seen /, 300000)).then((line) => JSON.parse(line.slice(5))),
    stop: () => { if (child.exitCode === null) child.kill("SIGKILL"); },
  };
}

async function pageOffset(page) {
  let best;
  for (let i = 0; i < 15; i++) {
    const asked = clock();
    const theirs = await page.evaluate(() => performance.timeOrigin + performance.now());
    const back = clock();
    if (!best || back - asked < best.span) best = { span: back - asked, offset: theirs - (asked + back) / 2 };
  }
  return best;
}

// The page's marks of one kind: { at (its clock), ...detail }.
const pageMarks = (page, name) => page.evaluate((n) => performance.getEntriesByName(n)
  .map((e) => ({ at: performance.timeOrigin + e.startTime, ...e.detail })), name);

// Cuts every established connection of the browser to opencode's port; the page's stream reconnects.
function cutPageConnections(opencodePort) {
  const listed = execFileSync("ss", ["-tnpH", "state", "established", "dst", `127.0.0.1:${opencodePort}`], { encoding: "utf8" });
  const ports = listed.split("\n").filter((l) => /\("chrom/.test(l))
    .map((l) => /127\.0\.0\.1:(\d+)\s+127\.0\.0\.1:\d+/.exec(l)?.[1]).filter(Boolean);
  if (ports.length === 0) throw new Error(`no connection of the browser to opencode's port ${opencodePort}:\n${listed}`);
  for (const port of ports) {
    try {
      execFileSync("ss", ["-K", "-tn", "dst", `127.0.0.1:${opencodePort}`, "src", `127.0.0.1:${port}`], { stdio: "ignore" });
    } catch (error) {
      throw new Error(`ss -K could not cut the page's connection (it needs root or CAP_NET_ADMIN): ${error.message}`);
    }
  }
}

// The page's next resynchronisation after `action`: its length on the page's own clock.
async function pageResync(page, action) {
  await page.evaluate((n) => performance.clearMarks(n), RESYNC_MARK);
  await action();
  const marks = await waitFor("the page's resynchronisation", async () => {
    const all = await pageMarks(page, RESYNC_MARK);
    const start = all.find((m) => m.phase === "start");
    const end = start && all.find((m) => m.phase === "end" && m.at >= start.at);
    return end ? { start, end } : null;
  }, 120000, 50);
  return marks.end.at - marks.start.at;
}

// The same reads as the page's resynchronisation, from node on a pool of its own.
async function rawResync(config, folder, active) {
  const agent = new http.Agent({ keepAlive: true });
  const auth = `Basic ${Buffer.from(`${config.username}:${config.password}`).toString("base64")}`;
  const get = (path, query = {}) => new Promise((resolve, reject) => {
    const url = new URL(config.url + path);
    url.searchParams.set("directory", folder);
    for (const [k, v] of Object.entries(query)) url.searchParams.set(k, v);
    http.get(url, { agent, headers: { Authorization: auth } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        if (res.statusCode !== 200) reject(new Error(`GET ${path}: ${res.statusCode}`));
        else resolve(JSON.parse(Buffer.concat(chunks).toString("utf8")));
      });
      res.on("error", reject);
    }).on("error", reject);
  });
  const started = clock();
  const sessions = await get("/session");
  if (!Array.isArray(sessions)) throw new Error("GET /session: not a list");
  await Promise.all(["/config/providers", "/agent", "/command", "/permission", "/question", "/session/status"].map((p) => get(p)));
  await get(`/session/${active}/message`, { limit: "40" });
  await get(`/session/${active}/todo`);
  const took = clock() - started;
  agent.destroy();
  return took;
}

// Through the quick input's session finder; the list may not hold a session made a moment ago yet.
async function selectSession(page, title) {
  await waitFor(`the session "${title}" in the finder`, async () => {
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+p");
    await page.locator(".quick-input input").fill(`#${title}`);
    const row = page.locator(".quick-row", { hasText: title }).first();
    try {
      await row.click({ timeout: 3000 });
      return true;
    } catch {
      return false;
    }
  }, 60000, 200);
}

const llmScript = fileURLToPath(new URL("../../tests/fixtures/fake_llm.mjs", import.meta.url));

const folder = mkdtempSync(join(tmpdir(), "pellmorane-bench-agent-"));
try {
  const llm = startProcess(process.execPath, [llmScript]);
  const llmPort = Number((await llm.waitForLine(/^fake-llm 127\.0\.0\.1:\d+$/)).split(":")[1]);
  const app = await startHeadless({ home: agentHome({ port: llmPort }, { project: folder }) });
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.addInitScript(() => {
    window.__PELLMORANE_BENCH__ = true;
    // The main thread's long tasks, to tell a busy page from a slow store.
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ at: performance.timeOrigin + e.startTime, ms: e.duration });
    }).observe({ type: "longtask" });
  });
  await page.goto(app.url);
  await page.locator(".workbench .editor-area").waitFor({ timeout: BOOT_MS });
  await page.locator(".status-item", { hasText: "opencode" }).waitFor({ timeout: BOOT_MS });
  const api = await opencodeApi(app, folder);
  const config = api.config();
  const opencodePort = Number(new URL(config.url).port);

  // --- 1. the stream ---
  const rounds = [];
  let last;
  for (let round = 0; round <= ROUNDS; round++) {
    const title = `Ronda ${round}`;
    const session = await api.request("POST", "/session", { title });
    await selectSession(page, title);
    last = { title, id: session.id };
    const raw = startRawClient(config, folder, session.id);
    try {
      await raw.opened();
      // Odd rounds: the page subscribes again after the raw client.
      const rawFirst = round % 2 === 1;
      if (rawFirst) await pageResync(page, async () => cutPageConnections(opencodePort));
      const [pageClock, rawClock] = [await pageOffset(page), await raw.offset()];
      const before = (await pageMarks(page, BATCH_MARK)).at(-1)?.deltas ?? 0;
      await page.evaluate((n) => performance.clearMarks(n), BATCH_MARK);
      await page.evaluate(() => { window.__longTasks = []; });
      await api.request("POST", `/session/${session.id}/prompt_async`, { model: MODEL, parts: [{ type: "text", text: `tokens ${TOKENS}` }] });
      const seen = (await raw.done()).map((t) => t - rawClock.offset);
      if (seen.length === 0) throw new Error("the raw client saw no delta");
      const marks = await waitFor("the page to apply the stream", async () => {
        const all = await pageMarks(page, BATCH_MARK);
        return all.length > 0 && all.at(-1).deltas - before >= seen.length ? all : null;
      }, 120000, 100);
      const applied = marks.filter((m, i) => m.deltas > (i === 0 ? before : marks[i - 1].deltas))
        .map((m) => ({ at: m.at - pageClock.offset, count: m.deltas - before }));
      const delays = [];
      let m = 0;
      for (let i = 0; i < seen.length; i++) {
        while (applied[m].count < i + 1) m++;
        delays.push(applied[m].at - seen[i]);
      }
      // From the first moment either side had a delta (the one subscribed first gets it first).
      const origin = Math.min(seen[0], applied[0].at);
      const tasks = await page.evaluate(() => window.__longTasks);
      const result = {
        rawFirst, deltas: seen.length, delays, batches: applied.length,
        pageDone: applied.at(-1).at - origin, rawDone: seen.at(-1) - origin,
        rate: applied.length / (Math.max(16, applied.at(-1).at - origin) / 1000),
        longestTask: Math.max(0, ...tasks.map((t) => t.ms)),
        clocks: [pageClock, rawClock],
      };
      if (process.env.PELLMORANE_AGENT_VERBOSE) {
        console.log(JSON.stringify({ round, ...result, delays: undefined, sinceFirst: seen[0] - origin,
          applied: applied.map((a) => [Math.round(a.at - origin), a.count]),
          tasks: tasks.map((t) => [Math.round(t.at - pageClock.offset - origin), Math.round(t.ms)]) }));
      }
      if (round > 0) rounds.push(result); // round 0 warms up
    } finally {
      raw.stop();
    }
  }
  const allDelays = rounds.flatMap((r) => r.delays);
  const ratios = rounds.map((r) => r.pageDone / r.rawDone);
  const worstClock = Math.max(...rounds.flatMap((r) => r.clocks.map((c) => c.span / 2)));
  const offsets = rounds.flatMap((r) => r.clocks.map((c) => Math.abs(c.offset)));
  console.log(`agent stream ("tokens ${TOKENS}", ${rounds[0].deltas} deltas, ${rounds.length} rounds, subscription order alternating): ` +
    `whole stream applied by the page ${median(rounds.map((r) => r.pageDone)).toFixed(1)} ms after the first delta, seen by a raw SSE ` +
    `client in ${median(rounds.map((r) => r.rawDone)).toFixed(1)} ms, median ratio ${median(ratios).toFixed(2)}; delay raw client → page ` +
    `applied: median ${median(allDelays).toFixed(1)} ms, p95 ${quantile(allDelays, 0.95).toFixed(1)} ms; page store updates ` +
    `${median(rounds.map((r) => r.rate)).toFixed(1)}/s (${median(rounds.map((r) => r.batches))} batches per stream, longest main-thread ` +
    `task ${median(rounds.map((r) => r.longestTask)).toFixed(0)} ms); ` +
    `clocks: largest offset ${Math.max(...offsets).toFixed(2)} ms taken off, known to ±${worstClock.toFixed(2)} ms`);

  // --- 2. resynchronisation with many sessions ---
  const have = (await api.request("GET", "/session")).length;
  for (let made = have; made < SESSIONS;) {
    const now = Math.min(10, SESSIONS - made);
    await Promise.all(Array.from({ length: now }, (_, i) => api.request("POST", "/session", { title: `Sesión ${made + i}` })));
    made += now;
  }
  await selectSession(page, last.title);
  const listed = (await api.request("GET", "/session")).length;
  const resync = await alternate("agent_stream",
    () => pageResync(page, async () => cutPageConnections(opencodePort)),
    () => rawResync(config, folder, last.id), RESYNC_ROUNDS);
  console.log(`resynchronisation after a reconnect with ${SESSIONS} sessions (${listed} listed by opencode; list, configuration, open conversation of ` +
    `${TOKENS} tokens): page ${resync.oursMedian.toFixed(1)} ms, the same reads from node ${resync.peerMedian.toFixed(1)} ms, ${resync.ratioText}`);
} finally {
  await cleanupAll();
  rmSync(folder, { recursive: true, force: true });
}

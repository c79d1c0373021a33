// An answer's token-to-screen delay on the phone app beside the desktop page's, on one running program (phone
// access on, opencode behind the fake LLM): the phone as a 390x844 touch phone following the session through
// the phone server ("/hub/events"), the desktop page at 1600x900 following it straight from opencode. Each
// round opens a fresh session on one side and has the fake LLM stream "slow N MS" into it; a raw SSE client of
// opencode's /event (a process of its own) stamps every token as opencode sends it, and the page stamps the
// moment the token is in its DOM (a MutationObserver). The round's figure is the median of the per-token
// delays raw client → page. Rounds alternate the two sides after a warm-up of each; the median of the
// per-round ratios is printed, with how many tokens each side drew (the correctness figure). All times on one
// clock (performance.timeOrigin + now in every process, each process's offset measured by round trips).
//   PELLMORANE_BUILD_DIR=build node bench/ui/pwa_stream.mjs
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { cleanupAll, launchChromium, openPhone, opencodeApi, startPhoneApp, waitFor } from "../../tests/e2e/harness.mjs";
import { alternate, median } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_PWA_STREAM_ROUNDS ?? 7);
const TOKENS = Number(process.env.PELLMORANE_PWA_STREAM_TOKENS ?? 40);
const GAP_MS = Number(process.env.PELLMORANE_PWA_STREAM_GAP_MS ?? 40);
const BOOT_MS = 240000;
const GOAL = 1.2;

const clock = () => performance.timeOrigin + performance.now();
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// Every token delta of the session stamped on arrival, before any parsing; printed once the session is idle.
// A line on stdin is answered with its clock (offset check).
const RAW_CLIENT = `
import { createInterface } from "node:readline";
const clock = () => performance.timeOrigin + performance.now();
createInterface({ input: process.stdin }).on("line", () => console.log("clock " + clock()));
const [url, auth, folder, session] = process.argv.slice(1);
const res = await fetch(url + "/event", { headers: { Authorization: auth, "x-opencode-directory": encodeURIComponent(folder), Accept: "text/event-stream" } });
if (!res.ok) { console.error("status " + res.status); process.exit(1); }
const decoder = new TextDecoder();
const seen = {};
let buffer = "";
for await (const chunk of res.body) {
  const at = clock();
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
    if (event.type === "message.part.delta" && p.sessionID === session && typeof p.delta === "string") {
      for (const m of p.delta.matchAll(/s(\\d+)/g)) seen[m[1]] ??= at;
    }
    if (event.type === "session.idle" && p.sessionID === session) { console.log("seen " + JSON.stringify(seen)); process.exit(0); }
  }
}`;

function startRawClient(config, folder, session) {
  const auth = `Basic ${Buffer.from(`${config.username}:${config.password}`).toString("base64")}`;
  const child = spawn(process.execPath, ["--input-type=module", "-e", RAW_CLIENT, config.url, auth, folder, session], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) if (w.pattern.test(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  // The first line matching `pattern`, seen already unless `fresh`.
  const next = (pattern, timeoutMs, fresh = false) => {
    const seen = fresh ? undefined : lines.find((l) => pattern.test(l));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`raw client: no ${pattern} within ${timeoutMs} ms`)), timeoutMs);
      waiters.push({ pattern, resolve: (line) => { clearTimeout(timer); resolve(line); } });
      exited.then(() => { clearTimeout(timer); reject(new Error(`raw client ended before ${pattern}`)); });
    });
  };
  return {
    opened: () => next(/^connected$/, 60000),
    async offset() {
      let best;
      for (let i = 0; i < 15; i++) {
        const asked = clock();
        const answer = next(/^clock /, 10000, true);
        child.stdin.write("clock\n");
        const theirs = Number((await answer).slice(6));
        const back = clock();
        if (!best || back - asked < best.span) best = { span: back - asked, offset: theirs - (asked + back) / 2 };
      }
      return best;
    },
    done: () => next(/^seen /, 300000).then((line) => JSON.parse(line.slice(5))),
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

// From now on the page stamps each token the first time the last answer (`selector`) holds it.
const watchTokens = (page, selector) => page.evaluate((sel) => {
  window.__tokens = {};
  window.__tokenObserver?.disconnect();
  window.__tokenObserver = new MutationObserver(() => {
    const answers = document.querySelectorAll(sel);
    const text = answers[answers.length - 1]?.textContent ?? "";
    const at = performance.timeOrigin + performance.now();
    for (const m of text.matchAll(/s(\d+)/g)) window.__tokens[m[1]] ??= at;
  });
  window.__tokenObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
}, selector);
const drawnTokens = (page) => page.evaluate(() => window.__tokens);

const app = await startPhoneApp({ env: { PELLMORANE_LOG: "warn" } });
try {
  await waitFor("opencode behind /oc/", async () => {
    try { return (await app.request("GET", "/oc/session", { timeoutMs: 3000 })).status === 200; } catch { return false; }
  }, BOOT_MS, 300);
  const api = await opencodeApi({ url: app.bridge }, app.project);
  const config = api.config();
  const browser = await launchChromium();
  const desk = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await desk.goto(app.bridge);
  await desk.locator(".workbench .editor-area").waitFor({ timeout: BOOT_MS });
  await desk.locator(".status-item", { hasText: "opencode" }).waitFor({ timeout: BOOT_MS });
  const { page: phone } = await openPhone(app.link, { browser });
  await phone.locator(".pwa-project").first().waitFor({ timeout: BOOT_MS });

  const drawn = { phone: [], desktop: [] };
  let round = 0;
  // One round on one side: a fresh session opened there, streamed into; the median token delay in ms.
  const side = (name, open, selector) => async () => {
    const title = `Ronda ${++round}`;
    const session = await api.request("POST", "/session", { title });
    await open(session.id, title);
    const page = name === "phone" ? phone : desk;
    const raw = startRawClient(config, app.project, session.id);
    try {
      await raw.opened();
      const [pageClock, rawClock] = [await pageOffset(page), await raw.offset()];
      await watchTokens(page, selector);
      await api.request("POST", `/session/${session.id}/prompt_async`, { parts: [{ type: "text", text: `slow ${TOKENS} ${GAP_MS}` }] });
      const sent = await raw.done();
      if (Object.keys(sent).length !== TOKENS) throw new Error(`the raw client saw ${Object.keys(sent).length} of ${TOKENS} tokens`);
      const shown = await waitFor(`the ${name} page to draw token ${TOKENS - 1}`, async () => {
        const tokens = await drawnTokens(page);
        return tokens[TOKENS - 1] !== undefined ? tokens : null;
      }, 60000, 50);
      const delays = [];
      for (let i = 0; i < TOKENS; i++) {
        if (shown[i] === undefined) continue;
        delays.push((shown[i] - pageClock.offset) - (sent[i] - rawClock.offset));
      }
      drawn[name].push({ drawn: delays.length, delays, clock: Math.max(pageClock.span, rawClock.span) / 2 });
      return median(delays);
    } finally {
      raw.stop();
    }
  };

  const openOnPhone = async (id) => {
    // Ready once the phone's live link follows the session (its head arrived) and the session was read.
    const following = phone.waitForResponse((res) => res.url().includes(`/hub/events?session=${encodeURIComponent(id)}`), { timeout: 60000 });
    await phone.goto(`http://localhost:${app.port}/?p=${encodeURIComponent(app.project)}&s=${encodeURIComponent(id)}`);
    await following;
    await phone.locator(".pwa-session .pwa-empty", { hasText: "Todavía no hay mensajes." }).waitFor({ timeout: 60000 });
  };
  const openOnDesktop = async (id, title) => {
    await waitFor(`the session "${title}" in the desktop's finder`, async () => {
      await desk.keyboard.press("Escape");
      await desk.keyboard.press("Control+p");
      await desk.locator(".quick-input input").fill(`#${title}`);
      try {
        await desk.locator(".quick-row", { hasText: title }).first().click({ timeout: 3000 });
        return true;
      } catch {
        return false;
      }
    }, 60000, 200);
    await desk.locator(".agent-tab.active", { hasText: title }).waitFor({ timeout: 60000 });
    await desk.locator(".session-pane.panel .chat-empty").waitFor({ timeout: 60000 });
  };

  const result = await alternate("pwa_stream",
    side("phone", openOnPhone, ".pwa-msg-assistant"),
    side("desktop", openOnDesktop, ".session-pane.panel .msg-assistant-body"), ROUNDS);
  // The warm-up rounds are the first of each side.
  const measured = (name) => drawn[name].slice(1);
  const all = (name) => measured(name).flatMap((r) => r.delays);
  const ratio = median(result.ratios);
  const drawnText = (name) => `${median(measured(name).map((r) => r.drawn))}/${TOKENS}`;
  console.log(`answer token to screen ("slow ${TOKENS} ${GAP_MS}", ${ROUNDS} rounds, sides alternating): phone app median ` +
    `${result.oursMedian.toFixed(1)} ms (p95 ${quantile(all("phone"), 0.95).toFixed(1)} ms), desktop page median ${result.peerMedian.toFixed(1)} ms ` +
    `(p95 ${quantile(all("desktop"), 0.95).toFixed(1)} ms) after opencode sent the token; ${result.ratioText} (goal: <= ${GOAL}); tokens drawn ` +
    `per round: phone ${drawnText("phone")}, desktop ${drawnText("desktop")}; clocks known to ±` +
    `${Math.max(...[...measured("phone"), ...measured("desktop")].map((r) => r.clock)).toFixed(2)} ms`);
  if (!(ratio <= GOAL)) console.log(`pwa_stream: the phone's median ratio ${ratio.toFixed(2)} is over the goal of ${GOAL}`);
} finally {
  await cleanupAll();
  await app.llm.close();
}

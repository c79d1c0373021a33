// The terminal panel in Chromium against the real program headless, beside xterm.js alone on a page of the
// same Chromium (bench/ui/bare_xterm.mjs): the same xterm.js, addons, options, font, grid and pixel size as the
// panel's terminal, an interactive bash on a pty of that grid, and the program's flow control (batches, high and
// low water, acknowledgements in the panel's steps) over a WebSocket. Both are typed into alike and timed alike,
// in alternating rounds:
// - throughput: `seq 1 N` typed into bash, from the line sent to the frame that shows a mark echoed after it with
//   the prompt under it;
// - Ctrl+C: `yes` flooding the terminal, then Ctrl+C and a typed `echo`, from the Ctrl+C to the frame that
//   shows the echo's answer.
// Usage: node bench/ui/terminal_output.mjs [rounds]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { startBareXterm } from "./bare_xterm.mjs";
import { alternate } from "../side_by_side.mjs";

// A round is about a second a side, and the page's pace varies from one to the next: enough rounds for a steady median.
const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_TERMINAL_ROUNDS ?? 9);
const COUNT = Number(process.env.PELLMORANE_TERMINAL_LINES ?? 1000000);
const LOOKUP_MS = 150000;
const COMMAND = `seq 1 ${COUNT}`;

// What the terminals get of seq: every number and its line break, which the pty turns into CR LF.
let BYTES = 0;
for (let digits = 1, from = 1; from <= COUNT; digits++, from *= 10) BYTES += (Math.min(COUNT, from * 10 - 1) - from + 1) * (digits + 2);

// On a page: typing into its shell, its rows, and a wait for a frame whose rows pass `done`.
const sideScript = (rowsSelector, type) => `(() => {
  window.__type = ${type};
  window.__rows = () => [...document.querySelectorAll(${JSON.stringify(rowsSelector)})].map((r) => r.textContent.replace(/\\u00a0/g, " ").trimEnd()).filter(Boolean);
  window.__until = (done, start, what) => new Promise((resolve, reject) => {
    const look = () => {
      const shown = window.__rows();
      if (done(shown)) resolve(performance.now() - start);
      else if (performance.now() - start > 300000) reject(new Error(what + " never showed: " + shown.slice(-3).join(" | ")));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
})()`;

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-terminal-"));
const fake = await startFakeLlm();
const bare = await startBareXterm();
try {
  const app = await startHeadless({ home: agentHome(fake, { project }), env: { SHELL: "/bin/bash" } });
  const spawns = [];
  const resizes = new Map();
  const { page } = await openWorkbench(app, LOOKUP_MS, {
    beforeLoad: (p) => p.on("websocket", (ws) => ws.on("framesent", (f) => {
      const text = String(f.payload);
      if (text.includes('"terminal_spawn"')) spawns.push(JSON.parse(text).args.args.id);
      if (text.includes('"terminal_resize"')) {
        const { id, cols, rows } = JSON.parse(text).args;
        resizes.set(id, { cols, rows });
      }
    })),
  });
  await page.keyboard.press("Control+Backquote");
  await page.locator(".terminal-item").first().waitFor({ timeout: LOOKUP_MS });
  const id = spawns.at(-1);
  if (!id) throw new Error("the page started no terminal");
  await page.evaluate(sideScript(".terminal-main .xterm-rows > div", `(data) => window.__PELLMORANE__.invoke("terminal_write", { id: ${JSON.stringify(id)}, data })`));
  const prompt = () => window.__until((shown) => /[$#] ?$/.test(shown.at(-1) ?? ""), performance.now(), "the prompt");
  await page.evaluate(prompt);

  // The peer gets the panel's grid (as last sent to its pty), pixel size and font.
  const grid = resizes.get(id);
  if (!grid) throw new Error("the page sent no size for its terminal");
  const look = await page.evaluate(() => {
    const host = document.querySelector(".terminal-main .terminal-host").getBoundingClientRect();
    return { width: Math.round(host.width), height: Math.round(host.height), fontFamily: getComputedStyle(document.documentElement).getPropertyValue("--mono").trim() };
  });
  const peer = await page.context().browser().newPage({ viewport: page.viewportSize() });
  await peer.goto(bare.url);
  await peer.evaluate((options) => window.bareStart(options), { ...grid, ...look });
  await peer.evaluate(sideScript("#t .xterm-rows > div", "(data) => window.bareType(data)"));
  await peer.evaluate(prompt);
  let round = 0;

  // From the line typed to the frame that shows the mark echoed after the output, with the prompt under it;
  // the line above the mark must be seq's last.
  const seqOn = (side) => () => side.evaluate(async ([command, mark, last]) => {
    const start = performance.now();
    window.__type(`clear; ${command}; echo ${mark}\r`);
    const ms = await window.__until((shown) => shown.length >= 2 && shown.at(-2) === mark && /[$#] ?$/.test(shown.at(-1)), start, "the prompt");
    const above = window.__rows().at(-3);
    if (above !== last) throw new Error(`the output ended on ${above}, not ${last}`);
    return ms;
  }, [COMMAND, `listo-${++round}`, String(COUNT)]);
  // From Ctrl+C (once `yes` fills the screen) to the frame that shows the echo's answer.
  const interruptOn = (side) => () => side.evaluate(async (mark) => {
    await window.__type("clear; yes\r");
    await window.__until((shown) => shown.length > 10 && shown.slice(-5).every((r) => r === "y"), performance.now(), "yes");
    const start = performance.now();
    await window.__type("\x03");
    await window.__type(`echo ${mark}-$((1+1))\r`);
    return window.__until((shown) => shown.includes(`${mark}-2`), start, "the echo");
  }, `corte-${++round}`);

  const throughput = await alternate("terminal_output", seqOn(page), seqOn(peer), ROUNDS);
  const rate = (ms) => `${(BYTES / (ms / 1000) / 1e6).toFixed(1)} MB/s`;
  const { high, low, ack } = bare.shape;
  console.log(`terminal panel (Chromium), ${COMMAND} (${(BYTES / 1e6).toFixed(1)} MB from the pty): ` +
    `${throughput.oursMedian.toFixed(0)} ms (${rate(throughput.oursMedian)}), bare xterm.js with the panel's grid and flow control ` +
    `(high ${high}, low ${low}, acks of ${ack} characters) ${throughput.peerMedian.toFixed(0)} ms (${rate(throughput.peerMedian)}), ` +
    `ours/peer ${throughput.ratioText}, every round ended on ${COUNT} on both sides`);
  // Where each page's main thread spent one more round (Chromium's own counters): a gap between the sides
  // shows here first.
  const spent = async (side) => {
    const cdp = await side.context().newCDPSession(side);
    await cdp.send("Performance.enable");
    const take = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    const before = await take();
    const ms = await seqOn(side)();
    const after = await take();
    await cdp.detach();
    const part = (name) => ((after[name] - before[name]) * 1000).toFixed(0);
    return `${ms.toFixed(0)} ms: script ${part("ScriptDuration")} ms, style ${part("RecalcStyleDuration")} ms, ` +
      `layout ${part("LayoutDuration")} ms, all tasks ${part("TaskDuration")} ms`;
  };
  console.log(`one more round, the page's main thread: panel ${await spent(page)}; bare xterm.js ${await spent(peer)}`);
  const ctrlC = await alternate("terminal_interrupt", interruptOn(page), interruptOn(peer), ROUNDS);
  console.log(`Ctrl+C on yes to the next echo drawn (Chromium): panel ${ctrlC.oursMedian.toFixed(0)} ms, ` +
    `bare xterm.js ${ctrlC.peerMedian.toFixed(0)} ms, ours/peer ${ctrlC.ratioText}`);
} finally {
  await cleanupAll();
  await bare.close();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

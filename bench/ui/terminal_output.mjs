// The terminal panel in Chromium against the real program headless, beside xterm.js alone on a page of the
// same Chromium fed from a real pty with no flow control (bench/ui/bare_xterm.mjs), in alternating rounds:
// - throughput: `seq 1 N` typed into bash, from the line sent to the frame that shows its end (the panel: the
//   prompt under a mark echoed after it; the bare page: the pty's output ended and drawn), as bytes per second;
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

const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_TERMINAL_ROUNDS ?? 5);
const COUNT = Number(process.env.PELLMORANE_TERMINAL_LINES ?? 1000000);
const LOOKUP_MS = 150000;
const COMMAND = `seq 1 ${COUNT}`;

// What seq writes: every number and its line break.
let BYTES = 0;
for (let digits = 1, from = 1; from <= COUNT; digits++, from *= 10) BYTES += (Math.min(COUNT, from * 10 - 1) - from + 1) * (digits + 1);

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-terminal-"));
const fake = await startFakeLlm();
const bare = await startBareXterm();
try {
  const app = await startHeadless({ home: agentHome(fake, { project }), env: { SHELL: "/bin/bash" } });
  const spawns = [];
  const { page } = await openWorkbench(app, LOOKUP_MS, {
    beforeLoad: (p) => p.on("websocket", (ws) => ws.on("framesent", (f) => {
      const text = String(f.payload);
      if (text.includes('"terminal_spawn"')) spawns.push(JSON.parse(text).args.args.id);
    })),
  });
  await page.keyboard.press("Control+Backquote");
  await page.locator(".terminal-item").first().waitFor({ timeout: LOOKUP_MS });
  await page.waitForFunction(() => /[$#] ?$/.test([...document.querySelectorAll(".terminal-main .xterm-rows > div")]
    .map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).filter(Boolean).at(-1) ?? ""), null, { timeout: LOOKUP_MS });
  const id = spawns.at(-1);
  if (!id) throw new Error("the page started no terminal");
  const peer = await page.context().browser().newPage({ viewport: { width: 1280, height: 720 } });
  await peer.goto(bare.url);
  await peer.waitForFunction(() => typeof window.bareRun === "function");

  // The panel's rows, and a wait for a frame whose rows pass `done` (`rows` and the limit are in the page).
  const panelWait = `(() => {
    window.__rows = () => [...document.querySelectorAll(".terminal-main .xterm-rows > div")].map((r) => r.textContent.replace(/\\u00a0/g, " ").trimEnd()).filter(Boolean);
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
  await page.evaluate(panelWait);
  await peer.evaluate(panelWait.replace(".terminal-main .xterm-rows", "#t .xterm-rows"));
  let round = 0;

  const panelSeq = () => page.evaluate(([id, command, mark]) => {
    const start = performance.now();
    window.__PELLMORANE__.invoke("terminal_write", { id, data: `clear; ${command}; echo ${mark}\r` });
    return window.__until((shown) => shown.length >= 2 && shown.at(-2) === mark && /[$#] ?$/.test(shown.at(-1)), start, "the prompt");
  }, [id, COMMAND, `listo-${++round}`]);
  const bareSeq = () => peer.evaluate(async (command) => {
    window.bareClear();
    const start = performance.now();
    await window.bareRun(command);
    const last = window.__rows().at(-1);
    if (last !== command.split(" ").at(-1)) throw new Error(`the bare page ended on ${last}`);
    return performance.now() - start;
  }, COMMAND);

  // From Ctrl+C (once `yes` fills the screen) to the frame that shows the echo's answer.
  const panelInterrupt = () => page.evaluate(async ([id, mark]) => {
    const write = (data) => window.__PELLMORANE__.invoke("terminal_write", { id, data });
    await write("clear; yes\r");
    await window.__until((shown) => shown.length > 10 && shown.slice(-5).every((r) => r === "y"), performance.now(), "yes");
    const start = performance.now();
    await write("\x03");
    await write(`echo ${mark}-$((1+1))\r`);
    return window.__until((shown) => shown.includes(`${mark}-2`), start, "the echo");
  }, [id, `corte-${++round}`]);
  const bareInterrupt = () => peer.evaluate(async (mark) => {
    window.bareClear();
    const running = window.bareRun("bash --norc --noprofile -i");
    await window.bareType("yes\r");
    await window.__until((shown) => shown.length > 10 && shown.slice(-5).every((r) => r === "y"), performance.now(), "yes");
    const start = performance.now();
    await window.bareType("\x03");
    await window.bareType(`echo ${mark}-$((1+1))\r`);
    const ms = await window.__until((shown) => shown.includes(`${mark}-2`), start, "the echo");
    await window.bareType("exit\r");
    await running;
    return ms;
  }, `corte-${++round}`);

  const throughput = await alternate("terminal_output", panelSeq, bareSeq, ROUNDS);
  const rate = (ms) => `${(BYTES / (ms / 1000) / 1e6).toFixed(1)} MB/s`;
  console.log(`terminal panel (Chromium), ${COMMAND} (${(BYTES / 1e6).toFixed(1)} MB): ${throughput.oursMedian.toFixed(0)} ms (${rate(throughput.oursMedian)}), ` +
    `bare xterm.js ${throughput.peerMedian.toFixed(0)} ms (${rate(throughput.peerMedian)}), ${throughput.ratioText}`);
  const interrupt = await alternate("terminal_interrupt", panelInterrupt, bareInterrupt, ROUNDS);
  console.log(`Ctrl+C on yes to the next echo drawn (Chromium): panel ${interrupt.oursMedian.toFixed(0)} ms, ` +
    `bare xterm.js ${interrupt.peerMedian.toFixed(0)} ms, ${interrupt.ratioText}`);
} finally {
  await cleanupAll();
  await bare.close();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

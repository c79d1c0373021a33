// The terminal panel's throughput in Chromium against the real program headless: `seq 1 N` typed into a
// bash terminal of the panel, from the line sent to the first frame that shows the prompt again below a
// mark echoed after it, beside the same command under `script -qc … /dev/null` (a pty read to its end: the floor
// any terminal has). Both as bytes of seq's output per second.
// Usage: node bench/ui/terminal_output.mjs [rounds]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_TERMINAL_ROUNDS ?? 5);
const COUNT = Number(process.env.PELLMORANE_TERMINAL_LINES ?? 3000000);
const LOOKUP_MS = 150000;
const COMMAND = `seq 1 ${COUNT}`;

// What seq writes: every number and its line break.
let BYTES = 0;
for (let digits = 1, from = 1; from <= COUNT; digits++, from *= 10) BYTES += (Math.min(COUNT, from * 10 - 1) - from + 1) * (digits + 1);

function underScript() {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn("script", ["-qc", COMMAND, "/dev/null"], { stdio: ["ignore", "pipe", "inherit"] });
    let read = 0;
    child.stdout.on("data", (chunk) => (read += chunk.length));
    child.on("error", reject);
    child.on("exit", (code) => {
      // The pty turns each line break into CR LF.
      if (code !== 0 || read < BYTES) reject(new Error(`script ended with ${code} after ${read} bytes`));
      else resolve(performance.now() - start);
    });
  });
}

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-terminal-"));
const fake = await startFakeLlm();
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

  // From the line sent to the frame that shows the prompt under the round's mark, printed once seq is done.
  let round = 0;
  const ours = () => page.evaluate(([id, command, mark]) => new Promise((resolve, reject) => {
    const rows = () => [...document.querySelectorAll(".terminal-main .xterm-rows > div")].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).filter(Boolean);
    const start = performance.now();
    window.__PELLMORANE__.invoke("terminal_write", { id, data: `clear; ${command}; echo ${mark}\r` }).catch(reject);
    const look = () => {
      const shown = rows();
      if (shown.length >= 2 && shown.at(-2) === mark && /[$#] ?$/.test(shown.at(-1))) resolve(performance.now() - start);
      else if (performance.now() - start > 300000) reject(new Error(`the prompt never came back: ${shown.slice(-3).join(" | ")}`));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }), [id, COMMAND, `listo-${++round}`]);
  const result = await alternate("terminal_output", ours, underScript, ROUNDS);
  const rate = (ms) => `${(BYTES / (ms / 1000) / 1e6).toFixed(1)} MB/s`;
  console.log(`terminal panel, ${COMMAND} (${(BYTES / 1e6).toFixed(1)} MB): ${result.oursMedian.toFixed(0)} ms (${rate(result.oursMedian)}), ` +
    `script -qc ${result.peerMedian.toFixed(0)} ms (${rate(result.peerMedian)}), ${result.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

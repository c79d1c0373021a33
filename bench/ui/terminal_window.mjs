// The terminal panel in the real window (WebKitGTK), on a desktop of its own (run it under
// tests/desktop-session.sh): the program with the test pages opens terminal-check.html, which times, in
// alternating rounds, the panel's terminal beside xterm.js alone fed by another terminal of the program
// (`seq 1 N` to its end drawn; Ctrl+C on `yes` to the next echo drawn), then the same text drawn by a bare
// terminal with the DOM and the WebGL renderer. The page puts its figures into the window's title.
// Usage: tests/desktop-session.sh -- node bench/ui/terminal_window.mjs [rounds]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CHECKS_BIN, agentHome, cleanupAll, run, sleep, startProcess } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";

const ROUNDS = Number(process.argv[2] ?? process.env.PELLMORANE_TERMINAL_ROUNDS ?? 5);
const LINES = Number(process.env.PELLMORANE_TERMINAL_WINDOW_LINES ?? 100000);
const LIMIT_MS = 600000;

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-terminal-window-"));
const fake = await startFakeLlm();
try {
  const home = agentHome(fake, { project });
  const page = `/terminal-check.html?cwd=${encodeURIComponent(project)}&rounds=${ROUNDS}&lines=${LINES}`;
  const app = startProcess(CHECKS_BIN, ["--page", page], { env: { ...home.env, SHELL: "/bin/bash" } });
  let title = "";
  for (const deadline = Date.now() + LIMIT_MS; Date.now() < deadline && !/^terminal-check [{f]/.test(title);) {
    const found = await run("xdotool", ["search", "--name", "^terminal-check [{f]"]);
    const window = found.stdout.trim().split("\n").filter(Boolean).at(-1);
    if (window) title = (await run("xdotool", ["getwindowname", window])).stdout.trim();
    else await sleep(500); // the page runs its rounds meanwhile; nothing tells of its end but the title
  }
  await app.stop();
  if (!title.startsWith("terminal-check {")) throw new Error(title || "the page gave no figures");
  const figures = JSON.parse(title.slice("terminal-check ".length));
  const { throughput: t, ctrlC: c, renderers: r } = figures;
  console.log(`terminal panel (real window), seq 1 ${LINES}: ${t.ours.toFixed(0)} ms, bare xterm.js ${t.peer.toFixed(0)} ms, ` +
    `median ratio ${t.ratio.toFixed(2)} (${ROUNDS} rounds)`);
  console.log(`Ctrl+C on yes to the next echo drawn (real window): panel ${c.ours.toFixed(0)} ms, bare xterm.js ${c.peer.toFixed(0)} ms, ` +
    `median ratio ${c.ratio.toFixed(2)} (${ROUNDS} rounds)`);
  console.log(`seq 1 ${LINES} written into a bare terminal (real window): DOM renderer ${r.dom.toFixed(0)} ms, ` +
    (r.webgl === null ? `WebGL unavailable (${r.webglError})` : `WebGL renderer ${r.webgl.toFixed(0)} ms`));
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

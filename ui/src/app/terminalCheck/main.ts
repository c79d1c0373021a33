// The terminal benchmark's page for the real window: the panel's own terminal (store, surface, flow
// control) beside xterm.js alone fed by another terminal of the program, acknowledging what it drew, in
// alternating rounds timed here: `seq 1 N` to its end drawn, and Ctrl+C on `yes` to the next echo drawn;
// then the bare terminal's drawing of the same text with each renderer. The figures go into the window's
// title as "terminal-check {json}", or "terminal-check failed: text".
// Query: cwd (the shells' folder), rounds, lines.
import "@xterm/xterm/css/xterm.css";

import { Terminal } from "@xterm/xterm";
import { WebglAddon } from "@xterm/addon-webgl";

import { terminalAck, terminalSpawn, terminalWrite } from "../../bridge/terminal";
import { windowSetTitle } from "../../bridge/window";
import { createXtermSurface } from "../../features/terminal/surface";
import { bridgeTerminalDeps, createTerminals } from "../../features/terminal/terminalStore";

const query = new URLSearchParams(location.search);
const cwd = query.get("cwd") ?? "/";
const rounds = Number(query.get("rounds") ?? 5);
const lines = Number(query.get("lines") ?? 100000);
const LIMIT_MS = 300000;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

function rowsOf(box: HTMLElement): string[] {
  return [...box.querySelectorAll(".xterm-rows > div")].map((r) => (r.textContent ?? "").replace(/\u00a0/g, " ").trimEnd()).filter(Boolean);
}

// Milliseconds from `start` to the first frame whose rows pass `done`.
function until(box: HTMLElement, done: (rows: string[]) => boolean, start: number, what: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const look = () => {
      const rows = rowsOf(box);
      if (done(rows)) resolve(performance.now() - start);
      else if (performance.now() - start > LIMIT_MS) reject(new Error(`${what}: ${rows.slice(-3).join(" | ")}`));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

const isPrompt = (row: string | undefined) => /[$#] ?$/.test(row ?? "");

interface Side {
  box: HTMLElement;
  write(data: string): Promise<void>;
}

async function panelSide(box: HTMLElement): Promise<Side> {
  const api = createTerminals({
    ...bridgeTerminalDeps,
    createSurface: () => createXtermSurface(() => {}),
    root: () => cwd,
    loadDefaultShell: () => "bash",
    saveDefaultShell: () => {},
    showPanel: () => {},
    warn: () => {},
    toastError: () => {},
    toastErrorOnce: () => {},
    now: () => Date.now(),
  });
  await api.startTerminals();
  const id = api.newTerminal({ shell: "bash" });
  api.attachTerminal(id, box);
  return { box, write: (data) => terminalWrite(id, data) };
}

async function bareSide(box: HTMLElement): Promise<Side> {
  const term = new Terminal({ fontSize: 13, lineHeight: 1.2, scrollback: 8000, fontFamily: "monospace" });
  term.open(box);
  const id = "bare";
  await terminalSpawn({ id, cwd, shell: "bash", cols: term.cols, rows: term.rows }, (event) => {
    if (event.kind !== "data") return;
    const chars = event.data.length;
    // It fails only once the terminal is gone, when nothing waits for it.
    term.write(event.data, () => void terminalAck(id, chars).catch(() => {}));
  });
  return { box, write: (data) => terminalWrite(id, data) };
}

let mark = 0;
async function seq(side: Side): Promise<number> {
  const done = `listo-${++mark}`;
  const start = performance.now();
  await side.write(`clear; seq 1 ${lines}; echo ${done}\r`);
  return until(side.box, (rows) => rows.length >= 2 && rows.at(-2) === done && isPrompt(rows.at(-1)), start, "seq");
}

async function interrupt(side: Side): Promise<number> {
  const done = `corte-${++mark}`;
  await side.write("clear; yes\r");
  await until(side.box, (rows) => rows.length > 10 && rows.slice(-5).every((r) => r === "y"), performance.now(), "yes");
  const start = performance.now();
  await side.write("\x03");
  await side.write(`echo ${done}-$((1+1))\r`);
  return until(side.box, (rows) => rows.includes(`${done}-2`), start, "the echo");
}

// Ours and the peer alternating after a warm-up of each; the median of the ratios.
async function alternate(ours: () => Promise<number>, peer: () => Promise<number>) {
  await ours();
  await peer();
  const a: number[] = [], b: number[] = [], ratios: number[] = [];
  for (let i = 0; i < rounds; i++) {
    a.push(await ours());
    b.push(await peer());
    ratios.push(a.at(-1)! / b.at(-1)!);
  }
  return { ours: median(a), peer: median(b), ratio: median(ratios) };
}

// The same text written straight into a fresh terminal with each renderer, to its last frame.
async function renderers(box: HTMLElement) {
  let text = "";
  for (let i = 1; i <= lines; i++) text += `${i}\r\n`;
  const once = async (webgl: boolean) => {
    box.replaceChildren();
    const term = new Terminal({ fontSize: 13, lineHeight: 1.2, scrollback: 8000, fontFamily: "monospace" });
    term.open(box);
    if (webgl) term.loadAddon(new WebglAddon());
    await frame();
    const start = performance.now();
    for (let i = 0; i < text.length; i += 65536) await new Promise<void>((r) => term.write(text.slice(i, i + 65536), r));
    await frame();
    await frame();
    const ms = performance.now() - start;
    term.dispose();
    return ms;
  };
  let webglError = "";
  const dom: number[] = [], webgl: number[] = [];
  for (let i = 0; i <= rounds; i++) {
    dom.push(await once(false));
    try {
      webgl.push(await once(true));
    } catch (error) {
      webglError = String(error);
    }
  }
  return { dom: median(dom.slice(1)), webgl: webgl.length > 1 ? median(webgl.slice(1)) : null, webglError };
}

async function main() {
  const panel = await panelSide(document.getElementById("panel")!);
  const bare = await bareSide(document.getElementById("bare")!);
  await until(panel.box, (rows) => isPrompt(rows.at(-1)), performance.now(), "the panel's prompt");
  await until(bare.box, (rows) => isPrompt(rows.at(-1)), performance.now(), "the bare prompt");
  const throughput = await alternate(() => seq(panel), () => seq(bare));
  const ctrlC = await alternate(() => interrupt(panel), () => interrupt(bare));
  await bare.write("exit\r");
  const drawn = await renderers(document.getElementById("bare")!);
  await windowSetTitle(`terminal-check ${JSON.stringify({ lines, rounds, throughput, ctrlC, renderers: drawn })}`);
}

main().catch((error: unknown) => void windowSetTitle(`terminal-check failed: ${String(error)}`));

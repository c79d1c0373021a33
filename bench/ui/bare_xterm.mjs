// The peer of the terminal benchmarks: xterm.js alone on a page of the same Chromium, with the panel's version,
// addons (fit, web links), options and grid, fed by an interactive bash on a real pty of that grid
// (`script -qfc … /dev/null`) over a WebSocket, with the panel's flow control: the output goes out in batches
// like the program's, the page acknowledges what it drew in the panel's steps, and the server leaves the pty
// unread past the program's high water until what is left unacknowledged falls under its low water. The
// constants are read from the program's sources, so both sides always share one shape.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { StringDecoder } from "node:string_decoder";

const ROOT = join(import.meta.dirname, "../..");
const XTERM = join(ROOT, "ui/node_modules/@xterm");

// A numeric constant of a source file (`NAME = 100000`, `NAME{4}`, `NAME = 64 << 10`).
function constant(file, name) {
  const text = readFileSync(join(ROOT, file), "utf8");
  const found = new RegExp(`\\b${name}\\s*(?:=\\s*([\\d_']+)(?:\\s*<<\\s*(\\d+))?|\\{(\\d+)\\})`).exec(text);
  if (!found) throw new Error(`${file} has no ${name}`);
  const number = (s) => Number(s.replace(/['_]/g, ""));
  return found[3] !== undefined ? number(found[3]) : number(found[1]) * 2 ** Number(found[2] ?? 0);
}

/** The flow control the program and the panel use. */
export function flowShape() {
  return {
    high: constant("src/term/term.h", "OUTPUT_HIGH_WATER"),
    low: constant("src/term/term.h", "OUTPUT_LOW_WATER"),
    batchBytes: constant("src/term/term.h", "OUTPUT_BATCH_BYTES"),
    batchMs: constant("src/term/term.h", "OUTPUT_BATCH_WINDOW"),
    ack: constant("ui/src/features/terminal/terminalStore.ts", "ACK_CHARS"),
  };
}

const page = (shape) => `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/xterm.css">
<style>body{margin:0;background:#0d1117}#t{overflow:hidden}</style></head><body><div id="t"></div>
<script src="/xterm.js"></script><script src="/addon-fit.js"></script><script src="/addon-web-links.js"></script><script>
const ACK_CHARS = ${shape.ack};
// Starts the terminal with the panel's grid, pixel size and font, and its shell; answers once the socket is open.
window.bareStart = ({ cols, rows, width, height, fontFamily }) => new Promise((resolve, reject) => {
  const box = document.getElementById("t");
  box.style.width = width + "px";
  box.style.height = height + "px";
  const term = new Terminal({ cols, rows, cursorBlink: true, fontSize: 13, lineHeight: 1.2, fontFamily, scrollback: 8000, allowProposedApi: true });
  term.loadAddon(new FitAddon.FitAddon());
  term.loadAddon(new WebLinksAddon.WebLinksAddon());
  term.open(box);
  // Focused, as the panel focuses its terminal: a focused xterm.js blinks its cursor, which costs every frame.
  term.focus();
  const socket = new WebSocket("ws://" + location.host + "/pty?cols=" + cols + "&rows=" + rows);
  let drawn = 0;
  const onDrawn = (chars) => {
    drawn += chars;
    if (drawn < ACK_CHARS) return;
    socket.send("a" + drawn);
    drawn = 0;
  };
  socket.onmessage = (e) => {
    const text = e.data;
    term.write(text, () => onDrawn(text.length));
  };
  socket.onopen = () => resolve();
  socket.onerror = () => reject(new Error("the peer's socket failed"));
  window.bareType = (data) => socket.send("i" + data);
});
</script></body></html>`;

const ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// One unfragmented text frame from the server (unmasked).
function textFrame(text) {
  const payload = Buffer.from(text, "utf8");
  const n = payload.length;
  let head;
  if (n < 126) head = Buffer.from([0x81, n]);
  else if (n < 65536) head = Buffer.from([0x81, 126, n >> 8, n & 255]);
  else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, payload]);
}

// The page's frames: masked, unfragmented. Calls `onText` for each text frame, `onClose` on a close frame.
function frameReader(onText, onClose) {
  let buffered = Buffer.alloc(0);
  return (part) => {
    buffered = Buffer.concat([buffered, part]);
    for (;;) {
      if (buffered.length < 2) return;
      const opcode = buffered[0] & 0x0f;
      let length = buffered[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffered.length < 4) return;
        length = buffered.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffered.length < 10) return;
        length = Number(buffered.readBigUInt64BE(2));
        at = 10;
      }
      if (buffered.length < at + 4 + length) return;
      const mask = buffered.subarray(at, at + 4);
      const payload = Buffer.from(buffered.subarray(at + 4, at + 4 + length));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
      buffered = buffered.subarray(at + 4 + length);
      if (opcode === 8) return onClose();
      if (opcode === 1) onText(payload.toString("utf8"));
      else if (opcode !== 9 && opcode !== 10) throw new Error(`the peer takes no frames of opcode ${opcode}`);
    }
  };
}

// One shell session on its pty for one socket, under the flow control of `shape`.
function serveShell(socket, cols, rows, shape) {
  const command = `stty cols ${cols} rows ${rows}; exec bash --norc --noprofile -i`;
  const child = spawn("script", ["-qfc", command, "/dev/null"], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, TERM: "xterm-256color", COLORTERM: "truecolor", PS1: "$ " },
  });
  const decoder = new StringDecoder("utf8");
  let sent = 0;
  let acknowledged = 0;
  let held = false;
  let batch = "";
  let batchBytes = 0;
  let timer = null;
  const flush = () => {
    clearTimeout(timer);
    timer = null;
    if (!batch) return;
    sent += batch.length;
    socket.write(textFrame(batch));
    batch = "";
    batchBytes = 0;
    if (!held && sent - acknowledged > shape.high) {
      held = true;
      child.stdout.pause();
    }
  };
  child.stdout.on("data", (chunk) => {
    batch += decoder.write(chunk);
    batchBytes += chunk.length;
    if (batchBytes >= shape.batchBytes) flush();
    else timer ??= setTimeout(flush, shape.batchMs);
  });
  const end = () => {
    clearTimeout(timer);
    child.kill("SIGKILL");
    socket.destroy();
  };
  child.on("exit", end);
  socket.on("close", end);
  socket.on("error", end);
  socket.on("data", frameReader((text) => {
    if (text[0] === "i") child.stdin.write(text.slice(1));
    else if (text[0] === "a") {
      acknowledged += Number(text.slice(1));
      if (held && sent - acknowledged < shape.low) {
        held = false;
        child.stdout.resume();
      }
    }
  }, end));
  return end;
}

/** Starts the peer's server on loopback: { url, shape, close() }. */
export async function startBareXterm() {
  const shape = flowShape();
  const sessions = new Set();
  const files = {
    "/xterm.js": join(XTERM, "xterm/lib/xterm.js"),
    "/xterm.css": join(XTERM, "xterm/css/xterm.css"),
    "/addon-fit.js": join(XTERM, "addon-fit/lib/addon-fit.js"),
    "/addon-web-links.js": join(XTERM, "addon-web-links/lib/addon-web-links.js"),
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/") return res.writeHead(200, { "content-type": "text/html" }).end(page(shape));
    const file = files[url.pathname];
    if (!file) return res.writeHead(404).end();
    const type = file.endsWith(".css") ? "text/css" : "text/javascript";
    res.writeHead(200, { "content-type": type }).end(readFileSync(file));
  });
  server.on("upgrade", (req, socket) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const key = req.headers["sec-websocket-key"];
    if (url.pathname !== "/pty" || !key) return socket.destroy();
    const accept = createHash("sha1").update(key + ACCEPT_GUID).digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    const end = serveShell(socket, Number(url.searchParams.get("cols")), Number(url.searchParams.get("rows")), shape);
    sessions.add(end);
    socket.on("close", () => sessions.delete(end));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    shape,
    close: () => {
      for (const end of sessions) end();
      return new Promise((r) => server.close(r));
    },
  };
}

// The peer of the terminal benchmarks: xterm.js alone on a page, fed from a real pty (`script -qfc … /dev/null`)
// over a streamed HTTP answer that batches the pty's output every 5 ms, and typed into through POSTs. It reads
// the pty as fast as it can: no flow control. Serves one page; each run is one command on a pty of its own.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const XTERM = join(import.meta.dirname, "../../ui/node_modules/@xterm/xterm");
const BATCH_MS = 5;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/xterm.css">
<style>body{margin:0;background:#0d1117}#t{width:1200px;height:640px}</style></head><body><div id="t"></div>
<script src="/xterm.js"></script><script>
const term = new Terminal({ fontSize: 13, lineHeight: 1.2, scrollback: 8000, fontFamily: "monospace" });
term.open(document.getElementById("t"));
const decoder = new TextDecoder();
// Runs one command; answers once its output has ended and is drawn.
window.bareRun = async (command) => {
  const answer = await fetch("/run?command=" + encodeURIComponent(command), { method: "POST" });
  const reader = answer.body.getReader();
  let last = Promise.resolve();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const text = decoder.decode(value, { stream: true });
    last = new Promise((r) => term.write(text, r));
  }
  await last;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
};
window.bareType = (data) => fetch("/input", { method: "POST", body: data });
window.bareRows = () => [...document.querySelectorAll("#t .xterm-rows > div")].map((r) => r.textContent.replace(/\\u00a0/g, " ").trimEnd()).filter(Boolean);
window.bareClear = () => term.reset();
</script></body></html>`;

/** Starts the peer's server on loopback: { url, close() }. */
export async function startBareXterm({ cols = 160, rows = 40 } = {}) {
  let child = null;
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/") return res.writeHead(200, { "content-type": "text/html" }).end(PAGE);
    if (url.pathname === "/xterm.js") return res.writeHead(200, { "content-type": "text/javascript" }).end(readFileSync(join(XTERM, "lib/xterm.js")));
    if (url.pathname === "/xterm.css") return res.writeHead(200, { "content-type": "text/css" }).end(readFileSync(join(XTERM, "css/xterm.css")));
    if (url.pathname === "/input") {
      const parts = [];
      req.on("data", (part) => parts.push(part));
      req.on("end", () => {
        child?.stdin.write(Buffer.concat(parts));
        res.writeHead(204).end();
      });
      return;
    }
    if (url.pathname === "/run") {
      const command = `stty cols ${cols} rows ${rows}; ${url.searchParams.get("command")}`;
      child = spawn("script", ["-qfc", command, "/dev/null"], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, TERM: "xterm-256color" } });
      res.writeHead(200, { "content-type": "application/octet-stream", "cache-control": "no-store" });
      let batch = [];
      let timer = null;
      const flush = () => {
        timer = null;
        if (batch.length) res.write(Buffer.concat(batch));
        batch = [];
      };
      child.stdout.on("data", (chunk) => {
        batch.push(chunk);
        timer ??= setTimeout(flush, BATCH_MS);
      });
      child.on("exit", () => {
        clearTimeout(timer);
        flush();
        res.end();
      });
      req.on("close", () => child?.kill("SIGKILL"));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => {
      child?.kill("SIGKILL");
      return new Promise((r) => server.close(r));
    },
  };
}

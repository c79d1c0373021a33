// Time from navigation to the workbench frame (the project lookup answered), over page loads against
// one running program whose opencode is already up, beside a plain node client making the same lookup
// (server_config and recent_projects) through the dev bridge: the difference is the interface's own
// start-up cost. Also prints the size of the built main bundle, raw and Brotli-compressed.
import { createConnection } from "node:net";
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";
import { ROOT, startHeadless, launchChromium, cleanupAll, gitRepo } from "../../tests/e2e/harness.mjs";
import { alternate, median } from "../side_by_side.mjs";

const LOADS = 10;
const MARK = "pellmorane:frame-shown";

// A minimal WebSocket client of the dev bridge: text frames, masked as a client must.
function bridgeClient(port, key) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    let buffer = Buffer.alloc(0);
    let open = false;
    const waiting = new Map();
    let next = 1;
    socket.on("error", reject);
    socket.on("connect", () => {
      socket.write(`GET /__pellmorane/ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\nX-Pellmorane-Key: ${key}\r\n\r\n`);
    });
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!open) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        if (!/^HTTP\/1\.1 101/.test(buffer.subarray(0, end).toString())) return reject(new Error(buffer.toString()));
        buffer = buffer.subarray(end + 4);
        open = true;
        resolve({ call, close: () => socket.destroy() });
      }
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); at = 4; }
        else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + length) return;
        const text = buffer.subarray(at, at + length).toString();
        buffer = buffer.subarray(at + length);
        const message = JSON.parse(text);
        if (message.kind === "reply" && waiting.has(message.id)) {
          const settle = waiting.get(message.id);
          waiting.delete(message.id);
          settle(message);
        }
      }
    });
    function call(cmd, args = {}) {
      const id = next++;
      const payload = Buffer.from(JSON.stringify({ kind: "invoke", id, cmd, key, args }));
      const mask = randomBytes(4);
      const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
        : Buffer.concat([Buffer.from([0x81, 0x80 | 126]), Buffer.from([payload.length >> 8, payload.length & 0xff])]);
      const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
      socket.write(Buffer.concat([head, mask, body]));
      return new Promise((done, fail) => waiting.set(id, (m) => (m.ok ? done(m.value) : fail(new Error(String(m.error))))));
    }
  });
}

// The entry script of index.html with the chunks it preloads.
function bundleSizes() {
  const dist = join(ROOT, "ui/dist");
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const files = [...html.matchAll(/<(?:script type="module"[^>]*src|link rel="modulepreload"[^>]*href)="\/([^"]+\.js)"/g)].map((m) => m[1]);
  const code = Buffer.concat(files.map((f) => readFileSync(join(dist, f))));
  return { name: files.join(" + "), raw: code.length, brotli: brotliCompressSync(code).length };
}

try {
  const app = await startHeadless();
  const { dir } = gitRepo();
  const client = await bridgeClient(app.port, app.key);
  await client.call("set_server_worktree", { path: dir });
  const browser = await launchChromium();
  const page = await browser.newPage();
  // The first load waits for opencode to answer; the measured ones find it up.
  await page.goto(app.url);
  await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, MARK, { timeout: 180000 });

  const ours = async () => {
    await page.goto(app.url);
    await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, MARK, { timeout: 60000 });
    return page.evaluate((m) => performance.getEntriesByName(m)[0].startTime, MARK);
  };
  const peer = async () => {
    const start = performance.now();
    const fresh = await bridgeClient(app.port, app.key);
    await fresh.call("server_config");
    await fresh.call("recent_projects");
    const ms = performance.now() - start;
    fresh.close();
    return ms;
  };
  const result = await alternate("ui_boot", ours, peer, LOADS);
  console.log(`navigation to workbench frame: ours median ${median(result.ours).toFixed(1)} ms, worst ${Math.max(...result.ours).toFixed(1)} ms ` +
    `(${LOADS} loads); node client lookup through the dev bridge ${result.peerMedian.toFixed(1)} ms; ${result.ratioText}`);
  const size = bundleSizes();
  console.log(`main bundle ${size.name}: ${(size.raw / 1024).toFixed(1)} KiB raw, ${(size.brotli / 1024).toFixed(1)} KiB Brotli`);
  client.close();
} finally {
  await cleanupAll();
}

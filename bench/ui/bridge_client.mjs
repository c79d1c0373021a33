// A minimal WebSocket client of the dev bridge: text messages (in one frame or several), masked as a client must.
import { createConnection } from "node:net";
import { randomBytes } from "node:crypto";

export function bridgeClient(port, key) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    let buffer = Buffer.alloc(0);
    let open = false;
    const waiting = new Map();
    let next = 1;
    let parts = []; // the frames of a message sent in several
    let pieces = [];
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
        const fin = (buffer[0] & 0x80) !== 0;
        const control = (buffer[0] & 0x08) !== 0; // ping, pong or close: no part of a message
        if (!control) parts.push(buffer.subarray(at, at + length));
        buffer = buffer.subarray(at + length);
        if (control) continue;
        if (!fin) continue;
        const frame = Buffer.concat(parts).toString();
        parts = [];
        // A long message comes in pieces, each led by U+0001 but the last.
        if (frame.charCodeAt(0) === 1) { pieces.push(frame.slice(1)); continue; }
        const text = pieces.join("") + frame;
        pieces = [];
        // A channel's bare text (U+0002, channel, index, text) is no reply.
        if (text.charCodeAt(0) === 2) continue;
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

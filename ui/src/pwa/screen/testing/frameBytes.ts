// The PC's stream as bytes: one message is a type, a sequence number, a payload length and the payload.

export function message(type: number, seq: number, payload: Uint8Array | string): Uint8Array {
  const body = typeof payload === "string" ? new TextEncoder().encode(payload) : payload;
  const out = new Uint8Array(9 + body.length);
  const view = new DataView(out.buffer);
  out[0] = type;
  view.setUint32(1, seq);
  view.setUint32(5, body.length);
  out.set(body, 9);
  return out;
}

export function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

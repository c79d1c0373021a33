// The PC's screen stream as it arrives: after the response head, messages of a 9-byte header (type, sequence
// number, payload length, big-endian) and their payload, cut anywhere by the network.

export const MSG_SESSION = 0;
export const MSG_JPEG = 1;
export const MSG_KEY = 2;
export const MSG_DELTA = 3;
export const MSG_CURSOR = 4;
export const MSG_ERROR = 5;
export const MSG_KEEPALIVE = 6;

const HEADER = 9;
const MAX_PAYLOAD = 16 * 1024 * 1024;

export interface Message {
  type: number;
  seq: number;
  payload: Uint8Array;
}

export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Session {
  id: string;
  format: "h264" | "jpeg";
  codec: string | null;
  width: number;
  height: number;
  area: Area;
}

export interface Cursor {
  visible: boolean;
  x?: number;
  y?: number;
  kind?: string;
}

/** Collects chunks and hands out whole messages; a length past the protocol's limit is a broken stream. */
export class MessageReader {
  private chunks: Uint8Array[] = [];
  private buffered = 0;

  push(chunk: Uint8Array): Message[] {
    if (chunk.length > 0) {
      this.chunks.push(chunk);
      this.buffered += chunk.length;
    }
    const out: Message[] = [];
    for (;;) {
      if (this.buffered < HEADER) return out;
      const head = this.peek(HEADER);
      const view = new DataView(head.buffer, head.byteOffset, HEADER);
      const length = view.getUint32(5);
      if (length > MAX_PAYLOAD) throw new Error("La PC mandó un cuadro demasiado grande");
      if (this.buffered < HEADER + length) return out;
      const whole = this.take(HEADER + length);
      out.push({ type: whole[0]!, seq: view.getUint32(1), payload: whole.subarray(HEADER) });
    }
  }

  private peek(n: number): Uint8Array {
    const first = this.chunks[0]!;
    if (first.length >= n) return first.subarray(0, n);
    return this.gather(n, false);
  }

  private take(n: number): Uint8Array {
    const first = this.chunks[0]!;
    if (first.length === n) {
      this.chunks.shift();
      this.buffered -= n;
      return first;
    }
    if (first.length > n) {
      this.chunks[0] = first.subarray(n);
      this.buffered -= n;
      return first.subarray(0, n);
    }
    return this.gather(n, true);
  }

  private gather(n: number, consume: boolean): Uint8Array {
    const out = new Uint8Array(n);
    let filled = 0;
    let index = 0;
    while (filled < n) {
      const chunk = this.chunks[index]!;
      const part = Math.min(chunk.length, n - filled);
      out.set(chunk.subarray(0, part), filled);
      filled += part;
      if (consume) {
        if (part === chunk.length) this.chunks.shift();
        else this.chunks[0] = chunk.subarray(part);
      } else {
        index += 1;
      }
    }
    if (consume) this.buffered -= n;
    return out;
  }
}

const decoder = new TextDecoder();

function jsonOf(payload: Uint8Array): unknown {
  try {
    return JSON.parse(decoder.decode(payload));
  } catch {
    return null;
  }
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The session message, or null when it lacks what drawing and input need. */
export function parseSession(payload: Uint8Array): Session | null {
  const value = jsonOf(payload) as Record<string, unknown> | null;
  if (!value || typeof value !== "object") return null;
  const area = value.area as Record<string, unknown> | null;
  if (typeof value.id !== "string" || (value.format !== "h264" && value.format !== "jpeg")) return null;
  if (!isNumber(value.width) || !isNumber(value.height) || !area || typeof area !== "object") return null;
  if (!isNumber(area.x) || !isNumber(area.y) || !isNumber(area.w) || !isNumber(area.h)) return null;
  return {
    id: value.id,
    format: value.format,
    codec: typeof value.codec === "string" ? value.codec : null,
    width: value.width,
    height: value.height,
    area: { x: area.x, y: area.y, w: area.w, h: area.h },
  };
}

export function parseCursor(payload: Uint8Array): Cursor {
  const value = jsonOf(payload) as Record<string, unknown> | null;
  if (!value || value.visible !== true || !isNumber(value.x) || !isNumber(value.y)) return { visible: false };
  return { visible: true, x: value.x, y: value.y, kind: typeof value.kind === "string" ? value.kind : undefined };
}

/** The text of an error message; a payload that cannot be read still ends the stream with a text. */
export function parseError(payload: Uint8Array): string {
  const value = jsonOf(payload) as { error?: unknown } | null;
  return value && typeof value.error === "string" ? value.error : "La PC cortó la transmisión";
}

/**
 * The codec string ("avc1." and profile, constraint flags, level in hex) of the first sequence parameter
 * set in an Annex B access unit, for a session that announced H.264 before its encoder had one.
 */
export function codecOfAccessUnit(unit: Uint8Array): string | null {
  for (let i = 0; i + 3 < unit.length; i++) {
    if (unit[i] !== 0 || unit[i + 1] !== 0) continue;
    let start = -1;
    if (unit[i + 2] === 1) start = i + 3;
    else if (unit[i + 2] === 0 && unit[i + 3] === 1) start = i + 4;
    if (start < 0 || start + 3 >= unit.length) continue;
    if ((unit[start]! & 0x1f) === 7) {
      const hex = (b: number | undefined) => (b ?? 0).toString(16).padStart(2, "0");
      return `avc1.${hex(unit[start + 1])}${hex(unit[start + 2])}${hex(unit[start + 3])}`;
    }
    i = start - 1;
  }
  return null;
}

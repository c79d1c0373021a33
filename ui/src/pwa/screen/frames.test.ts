import { describe, expect, it } from "vitest";

import { MessageReader, codecOfAccessUnit, parseCursor, parseError, parseSession } from "./frames";
import { concat, message } from "./testing/frameBytes";

const SESSION = '{"area":{"h":720,"w":1280,"x":0,"y":0},"codec":"avc1.64001f","format":"h264","height":720,"id":"6f1c","version":1,"width":1280}';
const STREAM = concat([
  message(0, 0, SESSION),
  message(2, 1, new Uint8Array([0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac])),
  message(6, 1, new Uint8Array()),
  message(4, 1, '{"kind":"arrow","visible":true,"x":0.5,"y":0.25}'),
  message(3, 2, new Uint8Array(300).fill(7)),
]);

describe("MessageReader", () => {
  // However the network cuts the bytes, the same messages come out in the same order.
  const cuts: Array<[string, number[]]> = [
    ["all at once", []],
    ["byte by byte", Array.from({ length: STREAM.length - 1 }, (_, i) => i + 1)],
    ["inside a header", [4, 9 + SESSION.length + 3]],
    ["inside a payload", [20, 200, 301]],
    ["on message edges", [9 + SESSION.length, 9 + SESSION.length + 18]],
  ];
  it.each(cuts)("reads the stream cut %s", (_, at) => {
    const reader = new MessageReader();
    const edges = [0, ...at, STREAM.length];
    const got = edges.slice(1).flatMap((end, i) => reader.push(STREAM.slice(edges[i], end)));
    expect(got.map((m) => [m.type, m.seq, m.payload.length])).toEqual([
      [0, 0, SESSION.length],
      [2, 1, 9],
      [6, 1, 0],
      [4, 1, 48],
      [3, 2, 300],
    ]);
    expect(got[4]!.payload.every((b) => b === 7)).toBe(true);
  });

  it("refuses a length past the protocol's limit", () => {
    const head = message(1, 1, new Uint8Array());
    new DataView(head.buffer).setUint32(5, 16 * 1024 * 1024 + 1);
    expect(() => new MessageReader().push(head)).toThrow("La PC mandó un cuadro demasiado grande");
  });
});

describe("payloads", () => {
  it("reads the session, and refuses one without what drawing and input need", () => {
    expect(parseSession(new TextEncoder().encode(SESSION))).toEqual({
      id: "6f1c",
      format: "h264",
      codec: "avc1.64001f",
      width: 1280,
      height: 720,
      area: { x: 0, y: 0, w: 1280, h: 720 },
    });
    const jpeg = parseSession(new TextEncoder().encode(SESSION.replace('"avc1.64001f"', "null").replace('"h264"', '"jpeg"')));
    expect(jpeg?.codec).toBeNull();
    expect(jpeg?.format).toBe("jpeg");
    for (const broken of [SESSION.replace('"id":"6f1c",', ""), SESSION.replace('"format":"h264"', '"format":"vp9"'), '{"id":"x"}', "not json"])
      expect(parseSession(new TextEncoder().encode(broken))).toBeNull();
  });

  it.each([
    ['{"kind":"text","visible":true,"x":0.1,"y":0.9}', { visible: true, x: 0.1, y: 0.9, kind: "text" }],
    ['{"kind":"arrow","visible":false,"x":1.4,"y":0.5}', { visible: false }],
    ['{"visible":false}', { visible: false }],
    ["{", { visible: false }],
  ])("reads the cursor %s", (payload, expected) => {
    expect(parseCursor(new TextEncoder().encode(payload))).toEqual(expected);
  });

  it("gives the PC's error text, or a text of its own for an unreadable one", () => {
    expect(parseError(new TextEncoder().encode('{"error":"La ventana está minimizada"}'))).toBe("La ventana está minimizada");
    expect(parseError(new TextEncoder().encode("{}"))).toBe("La PC cortó la transmisión");
  });

  it.each([
    ["four-byte start code", [0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0x99], "avc1.42c01e"],
    ["three-byte start code after an access unit delimiter", [0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x27, 0x64, 0x00, 0x28], "avc1.640028"],
    ["no parameter set", [0, 0, 0, 1, 0x65, 0x88, 0x84], null],
    ["a parameter set cut short", [0, 0, 0, 1, 0x67, 0x42], null],
  ])("finds the codec in a unit with a %s", (_, bytes, expected) => {
    expect(codecOfAccessUnit(new Uint8Array(bytes as number[]))).toBe(expected);
  });
});

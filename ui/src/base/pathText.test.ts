import { expect, it } from "vitest";

import { hasEscapedBytes, pathBytes, readablePath } from "./pathText";

const bytes = (...values: number[]) => Uint8Array.from(values);
const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));

it.each([
  ["a valid name stands for its UTF-8 bytes", "/p/año.txt", new TextEncoder().encode("/p/año.txt"), "/p/año.txt"],
  ["a direction control is a valid character", "a\u202Eb", new TextEncoder().encode("a\u202Eb"), "a\u202Eb"],
  ["two bytes that are not UTF-8", "bad\u0000ff\u0000fe.txt", bytes(...ascii("bad"), 0xff, 0xfe, ...ascii(".txt")), "bad\uFFFD\uFFFD.txt"],
  ["a cut form is one mark, as the program shows it", "a\u0000e2\u000082z", bytes(0x61, 0xe2, 0x82, 0x7a), "a\uFFFDz"],
  ["hex digits after an escape are the name's", "\u0000ffab", bytes(0xff, 0x61, 0x62), "\uFFFDab"],
])("%s", (_name, text, expected, shown) => {
  expect(pathBytes(text)).toEqual(expected);
  expect(readablePath(text)).toBe(shown);
  expect(hasEscapedBytes(shown)).toBe(false);
});

it("leaves a text without escapes as it is", () => {
  const text = "/home/u/x\uFFFD.txt";
  expect(readablePath(text)).toBe(text);
  expect(hasEscapedBytes(text)).toBe(false);
  expect(hasEscapedBytes("bad\u0000ff")).toBe(true);
});

import { describe, expect, it } from "vitest";

import { jsonStringHead } from "./jsonHead";

describe("jsonStringHead", () => {
  const whole = JSON.stringify('línea 1\n\t"dos" \\ 漢😀\u0001 fin');
  const cases: Array<[string, string, number, string | null]> = [
    ["a whole string", whole, 0, JSON.parse(whole) as string],
    ["a string followed by more", `${whole},"bom":false}`, 0, JSON.parse(whole) as string],
    ["a string at an offset", `{"content":${whole}`, 11, JSON.parse(whole) as string],
    ["cut inside plain text", '"abc de', 0, "abc de"],
    ["cut right after a backslash", '"ab\\', 0, "ab"],
    ["cut inside a \\u escape", '"ab\\u00', 0, "ab"],
    ["half of a surrogate pair", '"x\\ud83d', 0, "x\ud83d"],
    ["no string there", '{"a":1}', 0, null],
    ["an unknown escape", '"a\\qb"', 0, null],
    ["a malformed \\u escape", '"a\\uzz12"', 0, null],
  ];
  it.each(cases)("%s", (_name, text, at, expected) => {
    expect(jsonStringHead(text, at)).toBe(expected);
  });

  it("answers every prefix of an escaped text with a prefix of that text", () => {
    const text = JSON.parse(whole) as string;
    for (let end = 1; end <= whole.length; end++) {
      const head = jsonStringHead(whole.slice(0, end));
      expect(head).not.toBeNull();
      // A lone high surrogate is the only character a cut may leave half of.
      expect(text.startsWith(head!) || text.startsWith(head!.slice(0, -1))).toBe(true);
    }
  });
});

import { expect, it } from "vitest";

import { hasBidiControl, nameParts, visibleName } from "./fileName";
import { readablePath } from "./pathText";

it.each([
  ["abc\u202Etxt.exe", "abc[U+202E]txt.exe"],
  ["\u2066a\u2069\u200E\u200F\u061C", "[U+2066]a[U+2069][U+200E][U+200F][U+061C]"],
  ["\u202A\u202B\u202C\u202D", "[U+202A][U+202B][U+202C][U+202D]"],
  ["ñandú #1.md", "ñandú #1.md"],
  ["עברית.txt", "עברית.txt"],
  ["bad\u0000ff\u0000fe.txt", "bad\uFFFD\uFFFD.txt"],
  ["x\u0000ff\u202E.sh", "x\uFFFD[U+202E].sh"],
])("shows %j as %j", (name, shown) => {
  expect(visibleName(name)).toBe(shown);
  expect(hasBidiControl(visibleName(name))).toBe(false);
  expect(nameParts(name).map((p) => p.text).join("")).toBe(readablePath(name));
});

it("cuts a name into runs and marks", () => {
  expect(nameParts("abc\u202Etxt.exe")).toEqual([
    { text: "abc", control: false, hit: false },
    { text: "\u202E", control: true, hit: false },
    { text: "txt.exe", control: false, hit: false },
  ]);
  expect(nameParts("")).toEqual([{ text: "", control: false, hit: false }]);
});

it("puts matched characters in runs of their own, counted in the shown name", () => {
  expect(nameParts("nuevo\u202Etxt.sh", [0, 1, 5, 6])).toEqual([
    { text: "nu", control: false, hit: true },
    { text: "evo", control: false, hit: false },
    { text: "\u202E", control: true, hit: true },
    { text: "t", control: false, hit: true },
    { text: "xt.sh", control: false, hit: false },
  ]);
  expect(nameParts("b\u0000ffc", [1, 2])).toEqual([
    { text: "b", control: false, hit: false },
    { text: "\uFFFDc", control: false, hit: true },
  ]);
});

import { expect, it } from "vitest";

import { hasBidiControl, nameParts, unreadableName, visibleName } from "./fileName";

it.each([
  ["abc\u202Etxt.exe", "abc[U+202E]txt.exe"],
  ["\u2066a\u2069\u200E\u200F\u061C", "[U+2066]a[U+2069][U+200E][U+200F][U+061C]"],
  ["\u202A\u202B\u202C\u202D", "[U+202A][U+202B][U+202C][U+202D]"],
  ["ñandú #1.md", "ñandú #1.md"],
  ["עברית.txt", "עברית.txt"],
])("shows %j as %j", (name, shown) => {
  expect(visibleName(name)).toBe(shown);
  expect(hasBidiControl(visibleName(name))).toBe(false);
  expect(nameParts(name).map((p) => p.text).join("")).toBe(name);
});

it("cuts a name into runs and marks", () => {
  expect(nameParts("abc\u202Etxt.exe")).toEqual([
    { text: "abc", control: false },
    { text: "\u202E", control: true },
    { text: "txt.exe", control: false },
  ]);
  expect(nameParts("")).toEqual([{ text: "", control: false }]);
  expect(unreadableName("caf\uFFFD.txt")).toBe(true);
  expect(unreadableName("café.txt")).toBe(false);
});

import { describe, expect, it } from "vitest";

import { bufferForm, detectIndent, fileForm, readLineBreaks, shortName, writeLineBreaks } from "./textFile";

describe("detectIndent", () => {
  it.each([
    ["nesting steps of 4", "a\n    b\n        c\n    d\n", "    "],
    ["lines indented with tabs", "a\n\tb\n\t\tc\n\td\n", "\t"],
    ["no indentation at all", "a\nb\nc\n", "  "],
    ["blank and whitespace-only lines skipped", "a\n   \n  b\n\n    c\n", "  "],
    ["a tie goes to the first voted step", "a\n  b\nc\n    d\n", "  "],
    ["more tab lines than the top step's votes", "a\n\tb\n\tc\n\td\n  e\n", "\t"],
    ["as many tab lines as votes: spaces", "a\n\tb\n    c\n", "    "],
    ["a one-space step is no vote", "a\n b\n  c\n", "  "],
    ["steps past 8 are no vote", "a\n          b\n   c\n", "       "],
  ])("%s", (_name, text, unit) => {
    expect(detectIndent(text)).toBe(unit);
  });

  it("looks at the first 400 lines only", () => {
    const head = Array.from({ length: 400 }, (_, i) => (i % 2 ? "   x" : "x")).join("\n");
    expect(detectIndent(`${head}\n${"\tx\n".repeat(1000)}`)).toBe("   ");
  });
});

describe("line breaks", () => {
  it.each([
    ["CRLF with some LF-only lines is written back CRLF on every line", "a\r\nb\nc\r\n", "a\nb\nc\n", "\r\n", "a\r\nb\r\nc\r\n"],
    ["a file without a line break", "just text", "just text", "\n", "just text"],
    ["a lone CR stays in the text", "a\rb\n", "a\rb\n", "\n", "a\rb\n"],
    ["LF stays LF", "a\nb\n", "a\nb\n", "\n", "a\nb\n"],
  ])("%s", (_name, disk, text, eol, written) => {
    const read = readLineBreaks(disk);
    expect(read).toEqual({ text, eol });
    expect(writeLineBreaks(read.text, read.eol)).toBe(written);
  });
});

describe("byte-order mark", () => {
  it.each([
    ["a leading mark goes, CRLF reads as LF", "\uFEFFa\r\nb\r\n", "a\nb\n", "\r\n", true],
    ["one mark goes, as the program's read drops one", "\uFEFF\uFEFFa\n", "\uFEFFa\n", "\n", true],
    ["a mark past the start stays", "a\uFEFF\n", "a\uFEFF\n", "\n", false],
    ["no mark", "a\n", "a\n", "\n", false],
  ])("%s", (_name, file, text, eol, bom) => {
    expect(bufferForm(file)).toBe(text);
    expect(fileForm(text, eol as "\n" | "\r\n", bom)).toBe(file);
  });
});

it.each([
  ["/p/src/a.ts", "src/a.ts"],
  ["/a.ts", "a.ts"],
])("shortName(%s) = %s", (path, name) => {
  expect(shortName(path)).toBe(name);
});

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Chunk } from "@codemirror/merge";
import { Text } from "@codemirror/state";
import { afterAll, describe, expect, it } from "vitest";

import { bufferForm, readLineBreaks } from "../../base/textFile";
import { formOf, hunkLines, hunkPatch, NO_NEWLINE } from "./hunks";

const doc = (text: string) => Text.of(text.split("\n"));
const BOM = "\uFEFF";

// The two sides as the working diff shows them: the index in buffer form, the file as the read gives it.
function sides(index: string, working: string) {
  const bom = working.startsWith(BOM);
  const read = readLineBreaks(bom ? working.slice(1) : working);
  return { a: doc(bufferForm(index)), b: doc(read.text), formA: formOf(index), formB: { eol: read.eol, bom } };
}

describe("hunkLines and hunkPatch", () => {
  it("a hunk deleting old lines 12 to 14 starts the new side after line 11", () => {
    const old = Array.from({ length: 20 }, (_, i) => `line ${i + 1}`);
    const next = old.filter((_, i) => i < 11 || i > 13);
    const [chunk] = Chunk.build(doc(old.join("\n")), doc(next.join("\n")));
    const hunk = hunkLines(chunk!, doc(old.join("\n")), doc(next.join("\n")));
    expect(hunk).toMatchObject({ fromLineA: 12, toLineA: 14, fromLineB: 12, toLineB: 11, linesA: ["line 12", "line 13", "line 14"], linesB: [] });
    expect(hunkPatch("src/a.txt", hunk).split("\n").slice(0, 5)).toEqual([
      "diff --git a/src/a.txt b/src/a.txt", "--- a/src/a.txt", "+++ b/src/a.txt", "@@ -12,3 +11,0 @@", "-line 12",
    ]);
  });

  it.each<[string, string, string, string]>([
    ["a changed last line without a final newline", "a\nb", "a\nc", `-b\n${NO_NEWLINE}\n+c\n${NO_NEWLINE}\n`],
    ["a final newline added", "a\nb", "a\nb\n", `-b\n${NO_NEWLINE}\n+b\n`],
    ["a CRLF line", "a\r\nb\r\n", "a\r\nB\r\n", "-b\r\n+B\r\n"],
    ["line 1 of a BOM file", `${BOM}one\ntwo\n`, `${BOM}ONE\ntwo\n`, `-${BOM}one\n+${BOM}ONE\n`],
  ])("%s: the lines carry the side's own bytes", (_name, index, working, body) => {
    const { a, b, formA, formB } = sides(index, working);
    const [chunk] = Chunk.build(a, b);
    expect(hunkPatch("f", hunkLines(chunk!, a, b), formA, formB).split(/@@\n/)[1]).toBe(body);
  });

  it("quotes a name the way git does", () => {
    const hunk = { fromLineA: 1, toLineA: 0, fromLineB: 1, toLineB: 1, linesA: [], linesB: ["x"] };
    expect(hunkPatch('say "hi"\\.txt', hunk).split("\n")[1]).toBe('--- "a/say \\"hi\\"\\\\.txt"');
  });
});

describe("git applies the patch of one hunk to the index", () => {
  const roots: string[] = [];
  afterAll(() => roots.forEach((r) => rmSync(r, { recursive: true, force: true })));
  const env = { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null", GIT_CONFIG_NOSYSTEM: "1" };
  const git = (cwd: string, args: string[], input?: string) =>
    execFileSync("git", ["-c", "core.autocrlf=false", ...args], { cwd, env, input, encoding: "utf8" });

  const three = (eol: string) => ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"].join(eol) + eol;
  const threeChanged = (eol: string) => ["ONE", "two", "three", "four", "FIVE", "six", "seven", "eight", "nine", "TEN"].join(eol) + eol;
  const middleOnly = (eol: string) => ["one", "two", "three", "four", "FIVE", "six", "seven", "eight", "nine", "ten"].join(eol) + eol;

  it.each<[string, string, string, number, string]>([
    ["the second of three hunks, LF", three("\n"), threeChanged("\n"), 1, middleOnly("\n")],
    ["the second of three hunks, CRLF", three("\r\n"), threeChanged("\r\n"), 1, middleOnly("\r\n")],
    ["the second of three hunks, CRLF with a BOM", BOM + three("\r\n"), BOM + threeChanged("\r\n"), 1, BOM + middleOnly("\r\n")],
    ["line 1 of a BOM file", `${BOM}one\r\ntwo\r\n`, `${BOM}uno\r\ntwo\r\n`, 0, `${BOM}uno\r\ntwo\r\n`],
    ["the last line of a file without a final newline", "a\nb\nc", "a\nb\nC", 0, "a\nb\nC"],
    ["a line added after a last line without a final newline", "a\nb", "a\nb\nc", 0, "a\nb\nc"],
    ["the final newline dropped", "a\nb\n", "a\nB", 0, "a\nB"],
    ["a pure insertion at line 0", "a\nb\n", "new\na\nb\n", 0, "new\na\nb\n"],
    ["a first text in an empty file", "", "a\nb\n", 0, "a\nb\n"],
    ["every line removed", "a\nb\n", "", 0, ""],
  ])("%s", (_name, index, working, which, staged) => {
    const root = mkdtempSync(join(tmpdir(), "hunk-"));
    roots.push(root);
    git(root, ["init", "-q"]);
    writeFileSync(join(root, "f.txt"), index);
    git(root, ["add", "f.txt"]);
    const { a, b, formA, formB } = sides(index, working);
    const chunk = Chunk.build(a, b)[which]!;
    git(root, ["apply", "--whitespace=nowarn", "--unidiff-zero", "--cached", "-"], hunkPatch("f.txt", hunkLines(chunk, a, b), formA, formB));
    expect(git(root, ["show", ":f.txt"])).toBe(staged);
  });
});

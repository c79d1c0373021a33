import { LanguageDescription } from "@codemirror/language";
import { EditorSelection, EditorState } from "@codemirror/state";
import { undo } from "@codemirror/commands";
import { EditorView } from "@codemirror/view";
import { describe, expect, it, vi } from "vitest";

import {
  blameField, blameText, diffEditorExtensions, editorExtensions, editorKeymap, GIT_GUTTER_LIMIT, gitGutterField, gutterMarks, languageFor, positionRange,
  selectionActions, selectionContext, selectionTooltip, setBlame, setGitBase, UNCOMMITTED_BLAME,
} from "./extensions";

const state = (doc: string, extra = editorExtensions({ indent: "  " })) => EditorState.create({ doc, extensions: extra });

describe("positions", () => {
  const doc = state("first\nsecond line\nend").doc;
  it.each<[string, [number, number?, number?, number?], [number, number]]>([
    ["line 0 goes to line 1", [0], [0, 0]],
    ["a column past the line end stops there", [1, 99], [5, 5]],
    ["a line past the end goes to the last", [9, 2], [19, 19]],
    ["line and column", [2, 3], [8, 8]],
    ["an end line without column ends at its end", [1, 2, 2], [1, 17]],
    ["end line and column", [1, 1, 2, 4], [0, 9]],
  ])("%s", (_name, args, [anchor, head]) => {
    expect(positionRange(doc, ...args)).toEqual({ anchor, head });
  });
});

describe("git gutter", () => {
  const marks = (base: string, doc: string) => {
    const s = state(doc).update({ effects: setGitBase.of(base) }).state;
    return gutterMarks(s.field(gitGutterField).chunks, s.doc);
  };
  it.each<[string, string, string, Array<[number, string]>]>([
    ["an added line", "a\nb\n", "a\nnew\nb\n", [[2, "added"]]],
    ["a changed line", "a\nb\nc\n", "a\nB\nc\n", [[2, "modified"]]],
    ["removed lines", "a\nb\nc\n", "a\nc\n", [[2, "deleted"]]],
    ["no change", "a\n", "a\n", []],
  ])("%s", (_name, base, doc, expected) => {
    expect(marks(base, doc)).toEqual(expected);
  });

  it("updates with each edit and stops past the size limit", () => {
    let s = state("a\nb\n").update({ effects: setGitBase.of("a\nb\n") }).state;
    s = s.update({ changes: { from: 0, insert: "x" } }).state;
    expect(gutterMarks(s.field(gitGutterField).chunks, s.doc)).toEqual([[1, "modified"]]);
    const big = "y".repeat(GIT_GUTTER_LIMIT / 2);
    s = state(big).update({ effects: setGitBase.of(`${big}z`) }).state;
    expect(s.field(gitGutterField)).toMatchObject({ active: false, chunks: [] });
  });
});

describe("blame", () => {
  const record = { line: 1, hash: "a".repeat(40), author: "Ana", email: "ana@x.test", time: 1_000_000, subject: "Primera" };
  it("places records by line, ignores lines outside the text and marks new lines uncommitted", () => {
    let s = state("one\ntwo").update({ effects: setBlame.of([record, { ...record, line: 7 }]) }).state;
    expect(s.field(blameField).records.size).toBe(1);
    s = s.update({ changes: { from: 0, insert: "typed\n" } }).state;
    const at: number[] = [];
    s.field(blameField).records.between(0, s.doc.length, (from) => void at.push(s.doc.lineAt(from).number));
    expect(at).toEqual([2]);
  });

  it.each([
    ["no record", null, UNCOMMITTED_BLAME],
    ["an all-zero hash", { ...record, hash: "0".repeat(40) }, UNCOMMITTED_BLAME],
    ["a commit", record, "Ana, hace 2 días · Primera"],
    ["no author", { ...record, author: "" }, "desconocido, hace 2 días · Primera"],
  ])("%s", (_name, r, text) => {
    expect(blameText(r, 1_000_000 * 1000 + 2 * 86400 * 1000).text).toBe(text);
  });
});

describe("selection", () => {
  const actions = selectionActions([{ icon: "sparkle", label: "Agregar al chat", hint: "ctrl+l", run: () => {} }]);
  it.each([
    ["one character: no toolbar", 0, 1, null],
    ["two characters, forwards: below", 0, 2, false],
    ["backwards: above", 5, 2, true],
  ])("%s", (_name, anchor, head, above) => {
    const s = state("hello world", [actions]).update({ selection: EditorSelection.single(anchor, head) }).state;
    const tip = selectionTooltip(s);
    expect(tip === null ? null : tip.above).toBe(above);
  });

  it.each([
    ["nothing selected sends the file", 0, 0, { kind: "file", path: "/p/a" }],
    ["whole lines ending at the next line's start end one line up", 0, 8, { kind: "selection", path: "/p/a", startLine: 1, endLine: 2, text: "one\ntwo\n" }],
    ["part of a line", 5, 7, { kind: "selection", path: "/p/a", startLine: 2, endLine: 2, text: "wo" }],
  ])("%s", (_name, anchor, head, item) => {
    const s = state("one\ntwo\nthree").update({ selection: EditorSelection.single(anchor, head) }).state;
    expect(selectionContext(s, "/p/a")).toEqual(item);
  });
});

it("the editor's key map leaves Ctrl+L, Ctrl+Alt+G and Ctrl+Shift+L to the workbench", () => {
  const keys = editorKeymap.map((b) => b.key);
  for (const taken of ["Mod-l", "Mod-Alt-g", "Mod-Shift-l"]) expect(keys).not.toContain(taken);
  expect(keys).toContain("Mod-f");
  expect(keys.slice(-2)).toEqual(["Tab", "Shift-Tab"]);
});

describe("languages", () => {
  it("matches by name, loads each language once and keeps a failure as plain text", async () => {
    const good = vi.fn(async () => ({}) as never);
    const bad = vi.fn(async () => {
      throw new Error("chunk failed");
    });
    const list = [
      LanguageDescription.of({ name: "Uno", extensions: ["uno"], load: good }),
      LanguageDescription.of({ name: "Dos", filename: /^Dosfile$/, load: bad }),
    ];
    expect(languageFor("/p/x.txt", list)).toBeNull();
    expect(languageFor("/p/Dosfile", list)?.name).toBe("Dos");
    await languageFor("/p/a.uno", list)!.load();
    await languageFor("/p/b.uno", list)!.load();
    expect(good).toHaveBeenCalledTimes(1);
    expect(await languageFor("/p/Dosfile", list)!.load()).toBeNull();
    expect(await languageFor("/p/Dosfile", list)!.load()).toBeNull();
    expect(bad).toHaveBeenCalledTimes(1);
  });

  it("knows TypeScript and Markdown from the language list", () => {
    expect(languageFor("/p/a.ts")?.name).toBe("TypeScript");
    expect(languageFor("/p/README.md")?.name).toBe("Markdown");
  });
});

describe("diff editor sides", () => {
  it.each([true, false])("editable %s: read-only and undo follow the flag", (editable) => {
    const side = EditorState.create({ doc: "a\nb", extensions: diffEditorExtensions({ editable }) });
    expect(side.readOnly).toBe(!editable);
    expect(side.facet(EditorView.editable)).toBe(editable);
    let after = side.update({ changes: { from: 0, insert: "x" }, userEvent: "input" }).state;
    let undone = false;
    undo({ state: after, dispatch: (tr) => { after = tr.state; undone = true; } });
    expect(undone).toBe(editable);
  });
});

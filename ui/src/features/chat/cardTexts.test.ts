import { describe, expect, it } from "vitest";

import type { Question } from "../agent";
import { changedFilesText, optionIcon, permissionDetails, questionSummary, type PermissionDetails } from "./cardTexts";

describe("a permission's details", () => {
  it.each<[string, Record<string, unknown> | undefined, PermissionDetails]>([
    ["an edit: its file and diff", { filepath: "src/a.ts", diff: "@@ -1 +1 @@" }, { filepath: "src/a.ts", diff: "@@ -1 +1 @@", command: undefined }],
    ["a command", { command: "rm -rf build" }, { filepath: undefined, diff: undefined, command: "rm -rf build" }],
    ["fields of another type are left out", { filepath: 3, command: ["ls"] }, { filepath: undefined, diff: undefined, command: undefined }],
    ["no metadata at all", undefined, { filepath: undefined, diff: undefined, command: undefined }],
  ])("%s", (_, metadata, details) => {
    expect(permissionDetails({ metadata })).toEqual(details);
  });
});

describe("what a question card says", () => {
  const q = (question: string, header = ""): Question => ({ question, header, options: [] });
  it.each<[string, Question[], boolean, string]>([
    ["open: how many wait, one", [q("¿Seguro?")], false, "1 pregunta sin responder"],
    ["open: how many wait, several", [q("¿A?"), q("¿B?")], false, "2 preguntas sin responder"],
    ["collapsed: the headers, or the questions without one", [q("¿Qué base?", "Base"), q("¿Y los tests?")], true, "Base · ¿Y los tests?"],
  ])("%s", (_, questions, collapsed, text) => {
    expect(questionSummary({ questions }, collapsed)).toBe(text);
  });

  it.each<[string, boolean | undefined, boolean, string]>([
    ["one answer, chosen", false, true, "circle-filled"],
    ["one answer, not chosen", undefined, false, "circle-outline"],
    ["several answers, chosen", true, true, "pass-filled"],
    ["several answers, not chosen", true, false, "circle-large-outline"],
  ])("an option that takes %s", (_, multiple, selected, icon) => {
    expect(optionIcon(multiple, selected)).toBe(icon);
  });
});

describe("the changes bar", () => {
  it.each<[number, string]>([[1, "1 archivo cambiado"], [3, "3 archivos cambiados"]])("%i files", (files, text) => {
    expect(changedFilesText({ files })).toBe(text);
  });
});

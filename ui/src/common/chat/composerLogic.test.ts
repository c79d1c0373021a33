import { describe, expect, it } from "vitest";

import { acceptsImage, insertMention, MAX_IMAGE_BYTES, moveSelection, popoverTrigger, ringArc, ringLevel, takeCommand, takeMention, type Trigger } from "./composerLogic";

describe("popover trigger", () => {
  it.each<[string, Trigger]>([
    ["@", { kind: "mention", query: "", start: 0 }],
    ["mirá @src/ap", { kind: "mention", query: "src/ap", start: 5 }],
    ["línea\n@foo", { kind: "mention", query: "foo", start: 6 }],
    ["a\t@x", { kind: "mention", query: "x", start: 2 }],
    ["correo@dominio", null],
    ["@a @", { kind: "mention", query: "", start: 3 }],
    ["@a@b", null],
    ["@foo bar", null],
    ["/", { kind: "command", query: "" }],
    ["/review", { kind: "command", query: "review" }],
    ["/mcp:tool.x-1_2", { kind: "command", query: "mcp:tool.x-1_2" }],
    ["hola /review", null],
    ["/review ahora", null],
    [" /review", null],
    ["/ñ", null],
    ["", null],
  ])("%j", (before, trigger) => {
    expect(popoverTrigger(before)).toEqual(trigger);
  });
});

it.each([
  ["mirá @ap y esto", 8, 5, "src/app.ts", "mirá @src/app.ts  y esto", 17],
  ["@ap", 3, 0, "src/app.ts", "@src/app.ts ", 12],
])("taking a mention in %j", (text, caret, start, path, result, newCaret) => {
  expect(takeMention(text, caret, start, path)).toEqual({ text: result, caret: newCaret });
});

it("taking a command replaces the whole text", () => {
  expect(takeCommand("review")).toEqual({ text: "/review ", caret: 8 });
});

it.each([
  ["", 0, "@", 1],
  ["hola", 4, "hola @", 6],
  ["hola ", 5, "hola @", 6],
  ["holamundo", 4, "hola @mundo", 6],
])("the mention button in %j at %d", (text, caret, result, newCaret) => {
  const edit = insertMention(text, caret);
  expect(edit).toEqual({ text: result, caret: newCaret });
  expect(popoverTrigger(edit.text.slice(0, edit.caret))).toMatchObject({ kind: "mention", query: "" });
});

it.each([
  [{ type: "image/png", size: 1 }, true],
  [{ type: "image/jpeg", size: MAX_IMAGE_BYTES }, true],
  [{ type: "image/png", size: 11 * 1000 * 1000 }, false],
  [{ type: "application/pdf", size: 10 }, false],
  [{ type: "", size: 10 }, false],
])("image %j taken: %s", (file, taken) => {
  expect(acceptsImage(file)).toBe(taken);
});

describe("context ring", () => {
  const full = 2 * Math.PI * 6.5;
  it.each([
    [0, full],
    [0.5, full / 2],
    [1, 0],
    [1.7, 0],
    [-1, full],
    [Number.NaN, full],
  ])("ratio %d leaves an offset of %d", (ratio, offset) => {
    const arc = ringArc(ratio);
    expect(arc.circumference).toBeCloseTo(full, 9);
    expect(arc.offset).toBeCloseTo(offset, 9);
    expect(arc.offset).toBeGreaterThanOrEqual(0);
  });
  it.each([[0.79, ""], [0.8, "warn"], [0.949, "warn"], [0.95, "danger"], [2, "danger"]])("%d is %j", (ratio, level) => {
    expect(ringLevel(ratio)).toBe(level);
  });
});

it.each([[0, 1, 3, 1], [2, 1, 3, 0], [0, -1, 3, 2], [0, 1, 0, 0]] as const)("selection %d %d of %d → %d", (i, step, count, next) => {
  expect(moveSelection(i, step, count)).toBe(next);
});

import { describe, expect, it } from "vitest";

import { comboOfKey, eventsOfInput, eventsOfText } from "./keyboard";

describe("eventsOfText", () => {
  it.each([
    ["a letter", "a", [{ t: "key", k: "a" }]],
    ["a capital", "Q", [{ t: "key", k: "Q" }]],
    ["an accented letter", "ñ", [{ t: "key", k: "ñ" }]],
    ["a space", " ", [{ t: "key", k: "space" }]],
    ["a new line", "\n", [{ t: "key", k: "enter" }]],
    // "+" joins key names on the PC, so it cannot be a key of its own.
    ["the plus sign", "+", [{ t: "text", s: "+" }]],
    ["an emoji outside the basic plane", "😀", [{ t: "key", k: "😀" }]],
    ["a word the keyboard completed", "hola ", [{ t: "text", s: "hola " }]],
    ["a pasted paragraph", "uno\r\ndos", [{ t: "text", s: "uno\ndos" }]],
    ["nothing", "", []],
  ])("types %s", (_, text, expected) => {
    expect(eventsOfText(text)).toEqual(expected);
  });
});

describe("eventsOfInput", () => {
  it.each([
    ["insertText", "x", [{ t: "key", k: "x" }]],
    ["insertReplacementText", "casa", [{ t: "text", s: "casa" }]],
    ["insertLineBreak", null, [{ t: "key", k: "enter" }]],
    ["insertParagraph", null, [{ t: "key", k: "enter" }]],
    ["deleteContentBackward", null, [{ t: "key", k: "backspace" }]],
    ["deleteContentForward", null, [{ t: "key", k: "delete" }]],
    ["deleteWordBackward", null, [{ t: "key", k: "ctrl+backspace" }]],
    ["insertCompositionText", "ho", null],
    ["historyUndo", null, null],
  ])("%s", (inputType, data, expected) => {
    expect(eventsOfInput(inputType, data)).toEqual(expected);
  });
});

describe("comboOfKey", () => {
  const press = (key: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    ["Escape", press("Escape"), "esc"],
    ["an arrow", press("ArrowLeft"), "left"],
    ["shift with a named key", press("Tab", { shiftKey: true }), "shift+tab"],
    ["a function key", press("F5"), "f5"],
    ["ctrl with a letter", press("c", { ctrlKey: true }), "ctrl+c"],
    ["ctrl and alt with a capital", press("T", { ctrlKey: true, altKey: true, shiftKey: true }), "ctrl+alt+shift+t"],
    ["ctrl with the space bar", press(" ", { ctrlKey: true }), "ctrl+space"],
    ["the command key with a letter", press("l", { metaKey: true }), "win+l"],
    // Left to the field, which turns them into text.
    ["a plain letter", press("a"), null],
    ["a shifted letter", press("A", { shiftKey: true }), null],
    ["a key the phone keyboard does not name", press("Unidentified"), null],
    ["ctrl with plus", press("+", { ctrlKey: true }), null],
  ])("%s", (_, key, expected) => {
    expect(comboOfKey(key)).toBe(expected);
  });
});

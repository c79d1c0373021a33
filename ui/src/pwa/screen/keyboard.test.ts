import { describe, expect, it } from "vitest";

import { MAX_TYPED_BYTES, comboOfKey, eventsOfInput, eventsOfText } from "./keyboard";

describe("eventsOfText", () => {
  it.each([
    ["a letter", "a", [{ t: "type", s: "a" }]],
    ["a capital", "A", [{ t: "type", s: "A" }]],
    ["an accented letter", "é", [{ t: "type", s: "é" }]],
    ["an eñe", "ñ", [{ t: "type", s: "ñ" }]],
    ["a capital eñe", "Ñ", [{ t: "type", s: "Ñ" }]],
    ["a space", " ", [{ t: "type", s: " " }]],
    ["the plus sign", "+", [{ t: "type", s: "+" }]],
    ["an emoji outside the basic plane", "😀", [{ t: "type", s: "😀" }]],
    ["a new line", "\n", [{ t: "key", k: "enter" }]],
    ["a Windows new line", "\r\n", [{ t: "key", k: "enter" }]],
    ["a tab", "\t", [{ t: "key", k: "tab" }]],
    ["a word the keyboard completed", "hola ", [{ t: "type", s: "hola " }]],
    ["a pasted paragraph", "uno\r\ndos\rtres", [{ t: "type", s: "uno\ndos\ntres" }]],
    ["nothing", "", []],
  ])("types %s", (_, text, expected) => {
    expect(eventsOfText(text)).toEqual(expected);
  });

  it("types Ñandú A letter by letter exactly", () => {
    const events = [..."Ñandú A"].flatMap((ch) => eventsOfText(ch));
    expect(events).toEqual([..."Ñandú A"].map((s) => ({ t: "type", s })));
  });

  it("splits a long paste into pieces the PC takes, never inside a character", () => {
    const text = "ñ".repeat(MAX_TYPED_BYTES); // two bytes each
    const events = eventsOfText(text);
    expect(events).toHaveLength(2);
    for (const event of events) {
      expect(event.t).toBe("type");
      expect(new TextEncoder().encode((event as { s: string }).s).length).toBeLessThanOrEqual(MAX_TYPED_BYTES);
    }
    expect(events.map((event) => (event as { s: string }).s).join("")).toBe(text);
  });
});

describe("eventsOfInput", () => {
  it.each([
    ["insertText", "x", [{ t: "type", s: "x" }]],
    ["insertText", "Ñ", [{ t: "type", s: "Ñ" }]],
    ["insertReplacementText", "casa", [{ t: "type", s: "casa" }]],
    ["insertFromPaste", "pegado", [{ t: "type", s: "pegado" }]],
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

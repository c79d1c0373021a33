import { expect, it } from "vitest";

import { keyLabel, matchesKey, type KeyEventLike } from "./keys";

function press(key: string, code: string, mods: string = "", altGraph = false): KeyEventLike {
  return {
    key,
    code,
    ctrlKey: mods.includes("c"),
    metaKey: mods.includes("m"),
    shiftKey: mods.includes("s"),
    altKey: mods.includes("a"),
    getModifierState: (k) => k === "AltGraph" && altGraph,
  };
}

it("matches key texts on the printed character and the physical key", () => {
  const cases: Array<[string, KeyEventLike, string, boolean]> = [
    ["letter", press("p", "KeyP", "c"), "ctrl+p", true],
    ["letter on another layout", press("π", "KeyP", "c"), "ctrl+p", true],
    ["shift needed", press("P", "KeyP", "cs"), "ctrl+p", false],
    ["shift given", press("P", "KeyP", "cs"), "ctrl+shift+p", true],
    ["meta as control", press("b", "KeyB", "m"), "ctrl+b", true],
    ["mod as control", press("b", "KeyB", "c"), "mod+b", true],
    ["no control", press("b", "KeyB"), "ctrl+b", false],
    ["physical equals", press("0", "Equal", "c"), "ctrl+=", true],
    ["shift equals prints plus", press("+", "Equal", "cs"), "ctrl+shift+=", true],
    ["keypad plus", press("+", "NumpadAdd", "c"), "ctrl+=", false],
    ["keypad reporting equals", press("=", "NumpadEqual", "c"), "ctrl+=", true],
    ["ñ", press("ñ", "Semicolon", "c"), "ctrl+ñ", true],
    ["backquote", press("º", "Backquote", "c"), "ctrl+`", true],
    ["backslash", press("ç", "Backslash", "c"), "ctrl+\\", true],
    ["digit", press("&", "Digit1", "cs"), "ctrl+shift+1", true],
    ["named key", press("PageDown", "PageDown", "ca"), "ctrl+alt+pagedown", true],
    ["f1", press("F1", "F1"), "f1", true],
    ["AltGr typing @", press("@", "Digit2", "ca", true), "ctrl+alt+2", false],
    ["AltGr typing backslash", press("\\", "Backquote", "", true), "ctrl+alt+`", false],
    ["space", press(" ", "Space", "c"), "ctrl+space", true],
  ];
  for (const [name, event, text, want] of cases) expect(matchesKey(event, text), name).toBe(want);
});

it("labels key texts", () => {
  const cases: Array<[string, string]> = [
    ["ctrl+shift+p", "Ctrl+Shift+P"],
    ["mod+alt+pagedown", "Ctrl+Alt+Pagedown"],
    ["escape", "Esc"],
    ["ctrl+`", "Ctrl+`"],
    ["ctrl+ñ", "Ctrl+Ñ"],
    ["f4", "F4"],
    ["ctrl+enter", "Ctrl+Enter"],
    ["shift+tab", "Shift+Tab"],
  ];
  for (const [text, want] of cases) expect(keyLabel(text)).toBe(want);
});

import { describe, expect, it } from "vitest";

import { composerKey, type ComposerKeyAction, type ComposerKeyState, type ComposerPress } from "./composerKeys";

const press = (key: string, over: Partial<ComposerPress> = {}): ComposerPress => ({ key, shift: false, ctrl: false, composing: false, ...over });
const idle: ComposerKeyState = { popoverShown: false, busy: false, sending: false };
const popover: ComposerKeyState = { ...idle, popoverShown: true };
const busy: ComposerKeyState = { ...idle, busy: true };

describe("a key in the composer", () => {
  it.each<[string, ComposerPress, ComposerKeyState, ComposerKeyAction | null]>([
    ["Enter sends", press("Enter"), idle, "send"],
    ["Ctrl+Enter sends now", press("Enter", { ctrl: true }), busy, "sendNow"],
    ["Shift+Enter starts a new line", press("Enter", { shift: true }), idle, null],
    ["Enter while an input method composes is the method's", press("Enter", { composing: true }), idle, null],
    ["Enter while a message is on its way does nothing more", press("Enter"), { ...idle, sending: true }, "ignore"],
    ["Escape stops the running agent", press("Escape"), busy, "stop"],
    ["Escape with nothing running is the text area's", press("Escape"), idle, null],
    ["arrow down moves to the next suggestion", press("ArrowDown"), popover, "next"],
    ["arrow up moves to the previous suggestion", press("ArrowUp"), popover, "previous"],
    ["Enter takes the suggestion", press("Enter"), popover, "take"],
    ["Tab takes the suggestion", press("Tab"), popover, "take"],
    ["Escape closes the suggestions before it stops anything", press("Escape"), { ...popover, busy: true }, "closePopover"],
    ["arrows without suggestions move the caret", press("ArrowDown"), idle, null],
    ["typing is the text area's", press("a"), popover, null],
  ])("%s", (_, key, state, action) => {
    expect(composerKey(key, state)).toBe(action);
  });
});

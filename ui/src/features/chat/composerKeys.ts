// What a key pressed in the composer's text area does: moves through or takes a suggestion while the
// popover shows, stops a running agent with Escape, and sends with Enter (now, past a running one, with
// Ctrl). Shift+Enter, and Enter while an input method composes, stay the text area's own.

export interface ComposerPress {
  key: string;
  shift: boolean;
  // Ctrl or Meta.
  ctrl: boolean;
  composing: boolean;
}

export interface ComposerKeyState {
  popoverShown: boolean;
  busy: boolean;
  sending: boolean;
}

export type ComposerKeyAction = "next" | "previous" | "take" | "closePopover" | "stop" | "send" | "sendNow" | "ignore";

// The action, or null when the text area keeps the key. "ignore" swallows the key and does nothing (a
// second Enter while a message is on its way).
export function composerKey(press: ComposerPress, state: ComposerKeyState): ComposerKeyAction | null {
  if (state.popoverShown) {
    if (press.key === "ArrowDown") return "next";
    if (press.key === "ArrowUp") return "previous";
    if (press.key === "Enter" || press.key === "Tab") return "take";
    if (press.key === "Escape") return "closePopover";
  }
  if (press.key === "Escape" && state.busy) return "stop";
  if (press.key === "Enter" && !press.shift) {
    if (press.composing) return null;
    if (state.sending) return "ignore";
    return press.ctrl ? "sendNow" : "send";
  }
  return null;
}

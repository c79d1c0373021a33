// The composer's rules that do not need a page: popover triggers, taking suggestions, images, the gauge.

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
export const PATH_DRAG_TYPE = "application/x-pellmorane-path";
export const MAX_FILE_SUGGESTIONS = 8;
export const MAX_COMMAND_SUGGESTIONS = 10;
export const CONTEXT_WARN = 0.8;
export const CONTEXT_DANGER = 0.95;

export type Trigger = { kind: "mention"; query: string; start: number } | { kind: "command"; query: string } | null;

const MENTION = /(^|\s)@([^\s@]*)$/u;
const COMMAND = /^\/([A-Za-z0-9_:.-]*)$/;

/** Worked out from the text before the caret after every edit and click. */
export function popoverTrigger(beforeCaret: string): Trigger {
  const mention = MENTION.exec(beforeCaret);
  if (mention) {
    const query = mention[2] ?? "";
    return { kind: "mention", query, start: beforeCaret.length - query.length - 1 };
  }
  const command = COMMAND.exec(beforeCaret);
  if (command) return { kind: "command", query: command[1] ?? "" };
  return null;
}

export interface Edit {
  text: string;
  caret: number;
}

/** "@query" up to the caret becomes "@relative/path " with the caret after the blank. */
export function takeMention(text: string, caret: number, start: number, relative: string): Edit {
  const inserted = `@${relative} `;
  return { text: text.slice(0, start) + inserted + text.slice(caret), caret: start + inserted.length };
}

export function takeCommand(name: string): Edit {
  const text = `/${name} `;
  return { text, caret: text.length };
}

/** The "@" button: a blank before it unless the text before the caret is empty or ends in white space. */
export function insertMention(text: string, caret: number): Edit {
  const before = text.slice(0, caret);
  const glue = before === "" || /\s$/u.test(before) ? "@" : " @";
  return { text: before + glue + text.slice(caret), caret: caret + glue.length };
}

export function acceptsImage(file: { type: string; size: number }): boolean {
  return file.type.startsWith("image/") && file.size <= MAX_IMAGE_BYTES;
}

export const RING_RADIUS = 6.5;

/** The gauge's arc: dash length the circumference, offset so it never passes a full circle. */
export function ringArc(ratio: number): { circumference: number; offset: number } {
  const circumference = 2 * Math.PI * RING_RADIUS;
  const filled = Math.min(1, Math.max(0, Number.isFinite(ratio) ? ratio : 0));
  return { circumference, offset: circumference * (1 - filled) };
}

export function ringLevel(ratio: number): "" | "warn" | "danger" {
  if (ratio >= CONTEXT_DANGER) return "danger";
  if (ratio >= CONTEXT_WARN) return "warn";
  return "";
}

/** Next selection with wrapping. */
export function moveSelection(index: number, step: 1 | -1, count: number): number {
  if (count <= 0) return 0;
  return (index + step + count) % count;
}

// Unsent text per conversation ("" for the new one): kept across tab switches, not across reloads.
const unsent = new Map<string, string>();
export const unsentText = {
  get: (session: string | null) => unsent.get(session ?? "") ?? "",
  set: (session: string | null, text: string) => {
    if (text === "") unsent.delete(session ?? "");
    else unsent.set(session ?? "", text);
  },
  forget: (session: string | null) => { unsent.delete(session ?? ""); },
};

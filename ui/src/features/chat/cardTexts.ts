// What the session dock's cards read and say: a permission's details, a question's summary and option
// marks, the changes bar's count.
import type { PermissionRequest, QuestionRequest } from "../agent";
import type { ChangeCount } from "../../common/chat/chatLogic";

export interface PermissionDetails {
  filepath?: string;
  diff?: string;
  command?: string;
}

// The details opencode put in a permission's metadata; a field of another type is left out.
export function permissionDetails(request: Pick<PermissionRequest, "metadata">): PermissionDetails {
  const meta = request.metadata ?? {};
  const text = (v: unknown) => (typeof v === "string" ? v : undefined);
  return { filepath: text(meta.filepath), diff: text(meta.diff), command: text(meta.command) };
}

// Below the title: the questions' headers while collapsed, how many wait otherwise.
export function questionSummary(request: Pick<QuestionRequest, "questions">, collapsed: boolean): string {
  const count = request.questions.length;
  return collapsed ? request.questions.map((q) => q.header || q.question).join(" · ") : `${count} pregunta${count === 1 ? "" : "s"} sin responder`;
}

// Boxes for a question that takes several answers, dots for one that takes one.
export function optionIcon(multiple: boolean | undefined, selected: boolean): string {
  if (multiple) return selected ? "pass-filled" : "circle-large-outline";
  return selected ? "circle-filled" : "circle-outline";
}

export function changedFilesText(count: Pick<ChangeCount, "files">): string {
  const s = count.files === 1 ? "" : "s";
  return `${count.files} archivo${s} cambiado${s}`;
}

// Rules of the conversation pane that need no page: change counts, injected context, pending answers,
// the completed footer, question answers and the sessions list.

import { formatCount, formatDollars, formatSeconds } from "../../base/format";
import { plural } from "../../base/plural";
import { changeTotals, collectReviewFiles, type SettledFile } from "../../base/review";
import type { Message, PermissionRequest, Question, QuestionRequest, Session } from "../agent/types";

export const FOLLOW_PX = 80;
export const CONTEXT_BANNER_WARN = 0.8;
export const CONTEXT_BANNER_DANGER = 0.95;
export const RECENT_ON_WELCOME = 6;

export interface ChangeCount {
  files: number;
  additions: number;
  deletions: number;
}

/**
 * Summed per file over the files the review offers, as the review's saves left them; the session's own
 * summary when they name none.
 */
export function changeCount(messages: readonly Message[], session: Session | undefined, settled?: Readonly<Record<string, SettledFile>>): ChangeCount {
  const files = collectReviewFiles(messages, session?.directory ?? "");
  if (files.length === 0 && (session?.summary?.files ?? 0) > 0) {
    return { files: session!.summary!.files!, additions: session!.summary!.additions ?? 0, deletions: session!.summary!.deletions ?? 0 };
  }
  return changeTotals(files, settled);
}

const CONTEXT_HEADING = /^#{1,2} Memoria quernal/;

/** A user message whose every text part is synthetic or starts with the memory heading. */
export function isInjectedContext(message: Message): boolean {
  if (message.info.role !== "user") return false;
  const texts = message.parts.filter((p) => p.type === "text");
  return texts.length > 0 && texts.every((p) => p.synthetic || CONTEXT_HEADING.test(p.text ?? ""));
}

export function injectedText(message: Message): string {
  return message.parts.filter((p) => p.type === "text").map((p) => p.text ?? "").join("\n\n");
}

export function injectedTitle(message: Message): string {
  for (const line of injectedText(message).split("\n")) {
    const heading = /^#{1,2} +(.+?)\s*#*\s*$/.exec(line);
    if (heading) return heading[1]!;
  }
  return "Contexto inyectado";
}

/** The text parts that are not synthetic, joined by an empty line. */
export function messageText(message: Message): string {
  return message.parts.filter((p) => p.type === "text" && !p.synthetic).map((p) => p.text ?? "").join("\n\n");
}

/** Sessions whose answers show in a pane: the session itself and its direct children. */
export function paneSessionIds(sessionId: string, sessions: readonly Session[]): Set<string> {
  const ids = new Set([sessionId]);
  for (const s of sessions) if (s.parentID === sessionId) ids.add(s.id);
  return ids;
}

export function pendingFor<T extends PermissionRequest | QuestionRequest>(list: readonly T[], ids: ReadonlySet<string>): T[] {
  return list.filter((r) => ids.has(r.sessionID));
}

export function footerParts(message: Message): string[] {
  const info = message.info;
  if (!info.time?.completed) return [];
  const out: string[] = [];
  if (info.modelID) out.push(info.modelID);
  out.push(formatSeconds(info.time.completed - info.time.created));
  const t = info.tokens ?? {};
  const tokens = (t.input ?? 0) + (t.output ?? 0) + (t.reasoning ?? 0);
  if (tokens > 0) out.push(`${formatCount(tokens)} ${plural(tokens, "token", "tokens")}`);
  if ((info.cost ?? 0) > 0) out.push(formatDollars(info.cost!, 4));
  return out;
}

export interface QuestionDraft {
  chosen: string[];
  custom: string;
}

export function choose(question: Question, draft: QuestionDraft, label: string): QuestionDraft {
  if (!question.multiple) return { ...draft, chosen: [label] };
  const chosen = draft.chosen.includes(label) ? draft.chosen.filter((l) => l !== label) : [...draft.chosen, label];
  return { ...draft, chosen };
}

export function answerOf(question: Question, draft: QuestionDraft | undefined): string[] {
  if (!draft) return [];
  const custom = question.custom === false ? "" : draft.custom.trim();
  return custom ? [...draft.chosen, custom] : [...draft.chosen];
}

export function canAnswer(questions: readonly Question[], drafts: readonly (QuestionDraft | undefined)[]): boolean {
  return questions.length > 0 && questions.every((q, i) => answerOf(q, drafts[i]).length > 0);
}

export interface SessionRow {
  session: Session;
  depth: number;
  children: number;
}

/** Roots filtered by title, each followed (when expanded) by its children, which are never filtered. */
export function sessionRows(sessions: readonly Session[], filter: string, expanded: ReadonlySet<string>): SessionRow[] {
  const wanted = filter.trim().toLowerCase();
  const rows: SessionRow[] = [];
  for (const root of sessions) {
    if (root.parentID) continue;
    if (wanted && !(root.title ?? "").toLowerCase().includes(wanted)) continue;
    const children = sessions.filter((s) => s.parentID === root.id);
    rows.push({ session: root, depth: 0, children: children.length });
    if (expanded.has(root.id)) for (const child of children) rows.push({ session: child, depth: 1, children: 0 });
  }
  return rows;
}

export const sessionTitle = (session: Session | undefined) => (session?.title ? session.title : "Sin título");

// What the followed session's store asks opencode through the phone's door ("/oc/" with the project's
// folder): the paths of a full read and what its answers make, and the bodies of a prompt, a command and
// the answers to its requests. Pure.
import { isRecord } from "../../base/record";
import { MESSAGE_PAGE } from "../../common/agent/conversation";
import { modelKey } from "../../common/agent/models";
import type { Message, PermissionRequest, QuestionRequest, Session, SessionStatus, Todo } from "../../common/agent/types";
import { ocPath } from "../shell";
import type { Resolved } from "./choice";
import type { Snapshot } from "./conversation";

export interface SessionPaths {
  /** An opencode path in the project. */
  oc(path: string): string;
  /** A path of the session's own ("/session/<id>" and what follows). */
  session(id: string, rest?: string): string;
}

export function sessionPaths(directory: string): SessionPaths {
  const oc = (path: string) => ocPath(path, directory);
  return { oc, session: (id, rest = "") => oc(`/session/${encodeURIComponent(id)}${rest}`) };
}

/** The session's messages: its last page, or all of them once the older ones were asked for. */
export function messagesPath(paths: SessionPaths, id: string, full: boolean): string {
  const all = paths.session(id, "/message");
  return full ? all : `${all}&limit=${MESSAGE_PAGE}`;
}

/** opencode's answers to a full read, each as it came (the optional ones at their fallback when they failed). */
export interface ReadAnswers {
  session: unknown;
  messages: unknown;
  statuses: unknown;
  children: unknown;
  permissions: unknown;
  questions: unknown;
  todos: unknown;
}

const asArray = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** What a full read saw; an answer of the wrong shape counts as empty. */
export function snapshotOf(answers: ReadAnswers, full: boolean): Snapshot {
  const messages = asArray<Message>(answers.messages);
  return {
    session: isRecord(answers.session) ? (answers.session as unknown as Session) : null,
    messages,
    hasMore: !full && messages.length >= MESSAGE_PAGE,
    statuses: isRecord(answers.statuses) ? (answers.statuses as Record<string, SessionStatus>) : {},
    children: asArray<Session>(answers.children),
    permissions: asArray<PermissionRequest>(answers.permissions),
    questions: asArray<QuestionRequest>(answers.questions),
    todos: asArray<Todo>(answers.todos),
  };
}

/** The body fields of a prompt or a command for the resolved choice (a command names its model as text). */
function choiceFields(resolved: Resolved, command: boolean): Record<string, unknown> {
  const fields: Record<string, unknown> = {};
  if (resolved.model) fields.model = command ? modelKey(resolved.model) : resolved.model;
  if (resolved.agent) fields.agent = resolved.agent;
  if (resolved.variant) fields.variant = resolved.variant;
  return fields;
}

export function promptBody(text: string, resolved: Resolved): Record<string, unknown> {
  return { ...choiceFields(resolved, false), parts: [{ type: "text", text }] };
}

export function commandBody(name: string, args: string, resolved: Resolved): Record<string, unknown> {
  return { command: name, arguments: args, ...choiceFields(resolved, true) };
}

export type PermissionReply = "once" | "always" | "reject";

/** Where an answer to a permission or a question goes, and what it says (no body: an empty one). */
export type AnswerCall = { path: string; body?: unknown };

export function permissionReply(paths: SessionPaths, id: string, reply: PermissionReply, message?: string): AnswerCall {
  return { path: paths.oc(`/permission/${encodeURIComponent(id)}/reply`), body: message ? { reply, message } : { reply } };
}

export function questionReply(paths: SessionPaths, id: string, answers: string[][]): AnswerCall {
  return { path: paths.oc(`/question/${encodeURIComponent(id)}/reply`), body: { answers } };
}

export function questionRejection(paths: SessionPaths, id: string): AnswerCall {
  return { path: paths.oc(`/question/${encodeURIComponent(id)}/reject`) };
}

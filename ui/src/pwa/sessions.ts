// Every project's sessions as the phone lists them: what opencode answers at a (re)load, kept current by
// the hub's events. Pure: `reduceEvent` takes one forwarded event, `fromSnapshot` a full read.
import { isRecord, without } from "../base/record";
import { HIDDEN_TITLE_PREFIX } from "../common/agent/conversation";
import { opencodeFailureText } from "../common/agent/failure";
import type { PermissionRequest, QuestionRequest, Session, SessionStatus } from "../common/agent/types";

export type SessionState = "busy" | "waiting" | "failed" | "done";

export interface SessionsState {
  /** Root and child sessions by id (children make their parent wait). */
  sessions: Record<string, Session>;
  busy: Record<string, true>;
  /** Failure text by session, as the PC recorded it for the current working period. */
  errors: Record<string, string>;
  /** Open permission requests and questions by request id: their session waits for an answer. */
  asks: Record<string, { sessionID: string; kind: "permission" | "question" }>;
}

export const EMPTY_SESSIONS: SessionsState = { sessions: {}, busy: {}, errors: {}, asks: {} };

export interface SessionRow {
  session: Session;
  state: SessionState;
  error: string | null;
}

function setBusy(state: SessionsState, id: string, busy: boolean): SessionsState {
  if (busy) {
    if (state.busy[id]) return state;
    // A new working period: the last one's failure no longer stands.
    return { ...state, busy: { ...state.busy, [id]: true }, errors: without(state.errors, id) };
  }
  return state.busy[id] ? { ...state, busy: without(state.busy, id) } : state;
}

/** One event of "/hub/events" ({directory, properties, type}) applied; the same object when it changes nothing. */
export function reduceEvent(state: SessionsState, event: unknown): SessionsState {
  if (!isRecord(event) || typeof event.type !== "string") return state;
  const p = isRecord(event.properties) ? event.properties : {};
  const sessionID = typeof p.sessionID === "string" ? p.sessionID : null;
  switch (event.type) {
    case "session.created":
    case "session.updated": {
      const info = p.info;
      if (!isRecord(info) || typeof info.id !== "string") return state;
      const directory = typeof info.directory === "string" ? info.directory : typeof event.directory === "string" ? event.directory : "";
      return { ...state, sessions: { ...state.sessions, [info.id]: { ...(info as Session), directory } } };
    }
    case "session.deleted": {
      const id = isRecord(p.info) && typeof p.info.id === "string" ? p.info.id : null;
      if (id === null) return state;
      const asks = Object.fromEntries(Object.entries(state.asks).filter(([, ask]) => ask.sessionID !== id));
      return { sessions: without(state.sessions, id), busy: without(state.busy, id), errors: without(state.errors, id), asks };
    }
    case "session.status": {
      if (sessionID === null) return state;
      const type = isRecord(p.status) ? p.status.type : undefined;
      return setBusy(state, sessionID, type !== "idle");
    }
    case "session.idle":
      return sessionID === null ? state : setBusy(state, sessionID, false);
    case "session.error": {
      const text = opencodeFailureText(p.error);
      if (sessionID === null || text === null) return state;
      return { ...state, errors: { ...state.errors, [sessionID]: text } };
    }
    case "permission.asked":
    case "question.asked": {
      if (typeof p.id !== "string" || sessionID === null) return state;
      const kind = event.type === "permission.asked" ? "permission" : "question";
      return { ...state, asks: { ...state.asks, [p.id]: { sessionID, kind } } };
    }
    case "permission.replied":
    case "question.replied":
    case "question.rejected": {
      const id = typeof p.requestID === "string" ? p.requestID : typeof p.permissionID === "string" ? p.permissionID : null;
      return id === null ? state : { ...state, asks: without(state.asks, id) };
    }
    default:
      return state;
  }
}

export interface ProjectSnapshot {
  directory: string;
  sessions: Session[];
  /** opencode's "/session/status" map: session id → status. */
  statuses: Record<string, SessionStatus>;
  permissions: PermissionRequest[];
  questions: QuestionRequest[];
}

/** A full read of every project, with the failures the PC recorded ("errors" of "/hub/info"). */
export function fromSnapshot(projects: ProjectSnapshot[], errors: Record<string, string>): SessionsState {
  const state: SessionsState = { sessions: {}, busy: {}, errors: {}, asks: {} };
  for (const project of projects) {
    for (const session of project.sessions) {
      if (!isRecord(session) || typeof session.id !== "string") continue;
      state.sessions[session.id] = { ...session, directory: session.directory || project.directory };
    }
    for (const [id, status] of Object.entries(project.statuses)) {
      if (isRecord(status) && status.type !== "idle") state.busy[id] = true;
    }
    for (const ask of project.permissions)
      if (isRecord(ask) && typeof ask.id === "string" && typeof ask.sessionID === "string")
        state.asks[ask.id] = { sessionID: ask.sessionID, kind: "permission" };
    for (const ask of project.questions)
      if (isRecord(ask) && typeof ask.id === "string" && typeof ask.sessionID === "string")
        state.asks[ask.id] = { sessionID: ask.sessionID, kind: "question" };
  }
  for (const [id, text] of Object.entries(errors)) if (typeof text === "string") state.errors[id] = text;
  return state;
}

/** The session's root: itself, or its parent when known (a child's question shows on the parent). */
function rootOf(state: SessionsState, id: string): string {
  const parent = state.sessions[id]?.parentID;
  return parent && state.sessions[parent] ? parent : id;
}

/** The listed sessions of one project folder: roots only, the program's own hidden, newest change first. */
export function projectRows(state: SessionsState, directory: string): SessionRow[] {
  const waiting = new Set<string>();
  const childBusy = new Set<string>();
  for (const ask of Object.values(state.asks)) waiting.add(rootOf(state, ask.sessionID));
  for (const id of Object.keys(state.busy)) childBusy.add(rootOf(state, id));
  const rows: SessionRow[] = [];
  for (const session of Object.values(state.sessions)) {
    if (session.parentID || session.directory !== directory) continue;
    if (typeof session.title === "string" && session.title.startsWith(HIDDEN_TITLE_PREFIX)) continue;
    const error = state.errors[session.id] ?? null;
    const stateOf: SessionState = waiting.has(session.id) ? "waiting" : childBusy.has(session.id) ? "busy" : error !== null ? "failed" : "done";
    rows.push({ session, state: stateOf, error });
  }
  return rows.sort((a, b) => (b.session.time?.updated ?? 0) - (a.session.time?.updated ?? 0));
}

export const STATE_LABEL: Record<SessionState, string> = {
  busy: "Trabajando",
  waiting: "Espera tu respuesta",
  failed: "Falló",
  done: "Lista",
};

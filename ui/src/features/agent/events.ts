// What each event of opencode's stream does to the agent's state: one handler per event type. An event of
// another type, or one whose properties are not what its type promises, changes nothing.
import { normalizePath } from "../../base/path";
import { isRecord } from "../../base/record";
import { appendDelta, fixTabs, removePart, replaceOrAppend, upsertMessage, upsertPart, visibleSessions } from "../../common/agent/conversation";
import type {
  AgentState, Message, MessageInfo, Part, PermissionRequest, QuestionRequest, Session, SessionStatus, SessionView, Todo,
} from "../../common/agent/types";
import { opencodeFailureText } from "../../common/agent/failure";

export type Change = (state: AgentState) => Partial<AgentState>;

/** The agent's own state and hooks that the handlers change. */
export interface EventContext {
  enqueue(change: Change): void;
  /** A change to one loaded conversation; nothing when it has no view. */
  onView(sessionID: unknown, edit: (view: SessionView) => SessionView | null): void;
  applyStatus(id: string, status: SessionStatus): void;
  countDelta(): void;
  showError(title: string, detail: string): void;
  errorTitle: string;
  lastKnown: Map<string, SessionStatus["type"]>;
  waitingParts: Map<string, Part[]>;
  fullLists: Map<string, Message[]>;
  fileHandlers: ReadonlySet<(path: string) => void>;
  branchHandlers: ReadonlySet<() => void>;
}

type Properties = Record<string, unknown>;
export type EventHandlers = Readonly<Record<string, (p: Properties) => void>>;

export function eventHandlers(ctx: EventContext): EventHandlers {
  const sessionChanged = (p: Properties) => {
    const info = p.info as Session | undefined;
    if (!isRecord(info) || typeof info.id !== "string") return;
    ctx.enqueue((s) => ({ sessions: visibleSessions([info, ...s.sessions.filter((x) => x.id !== info.id)]) }));
  };
  const questionDone = (p: Properties) => {
    ctx.enqueue((s) => ({ questions: s.questions.filter((x) => x.id !== p.requestID) }));
  };
  return {
    "message.updated": (p) => {
      const info = p.info as MessageInfo | undefined;
      if (!isRecord(info) || typeof info.id !== "string") return;
      ctx.fullLists.delete(info.sessionID);
      ctx.onView(info.sessionID, (view) => {
        const waiting = ctx.waitingParts.get(info.id);
        const known = view.messages.some((m) => m.info.id === info.id);
        if (!known) ctx.waitingParts.delete(info.id);
        return { ...view, messages: upsertMessage(view.messages, info, known ? undefined : waiting) };
      });
    },
    "message.removed": (p) => {
      ctx.onView(p.sessionID, (view) => ({ ...view, messages: view.messages.filter((m) => m.info.id !== p.messageID) }));
    },
    "message.part.updated": (p) => {
      const part = p.part as Part | undefined;
      if (!isRecord(part) || typeof part.id !== "string") return;
      ctx.onView(part.sessionID, (view) => {
        const messages = upsertPart(view.messages, part);
        if (messages) return { ...view, messages };
        ctx.waitingParts.set(part.messageID, replaceOrAppend(ctx.waitingParts.get(part.messageID) ?? [], part));
        return null;
      });
    },
    "message.part.delta": (p) => {
      ctx.countDelta();
      const { messageID, partID, field, delta } = p;
      if (typeof messageID !== "string" || typeof partID !== "string" || typeof field !== "string" || typeof delta !== "string") return;
      ctx.onView(p.sessionID, (view) => {
        const messages = appendDelta(view.messages, messageID, partID, field, delta);
        return messages ? { ...view, messages } : null;
      });
    },
    "message.part.removed": (p) => {
      if (typeof p.messageID !== "string" || typeof p.partID !== "string") return;
      ctx.onView(p.sessionID, (view) => ({ ...view, messages: removePart(view.messages, p.messageID as string, p.partID as string) }));
    },
    "session.created": sessionChanged,
    "session.updated": sessionChanged,
    "session.deleted": (p) => {
      const info = p.info as Session | undefined;
      if (!isRecord(info) || typeof info.id !== "string") return;
      ctx.enqueue((s) => {
        const active = s.activeSessionId === info.id ? null : s.activeSessionId;
        return {
          sessions: s.sessions.filter((x) => x.id !== info.id),
          ...fixTabs(active, s.openSessionIds.filter((x) => x !== info.id)),
        };
      });
    },
    "session.status": (p) => {
      if (typeof p.sessionID === "string" && isRecord(p.status) && typeof p.status.type === "string") ctx.applyStatus(p.sessionID, p.status as SessionStatus);
    },
    "session.idle": (p) => {
      if (typeof p.sessionID !== "string") return;
      const known = ctx.lastKnown.get(p.sessionID);
      if (known !== undefined && known !== "idle") ctx.applyStatus(p.sessionID, { type: "idle" });
    },
    "session.error": (p) => {
      const detail = opencodeFailureText(p.error);
      if (detail !== null) ctx.showError(ctx.errorTitle, detail);
    },
    "permission.asked": (p) => {
      if (typeof p.id !== "string") return;
      ctx.enqueue((s) => ({ permissions: [...s.permissions.filter((x) => x.id !== p.id), p as unknown as PermissionRequest] }));
    },
    "permission.replied": (p) => {
      const id = p.requestID ?? p.permissionID;
      ctx.enqueue((s) => ({ permissions: s.permissions.filter((x) => x.id !== id) }));
    },
    "question.asked": (p) => {
      if (typeof p.id !== "string") return;
      ctx.enqueue((s) => ({ questions: [...s.questions.filter((x) => x.id !== p.id), p as unknown as QuestionRequest] }));
    },
    "question.replied": questionDone,
    "question.rejected": questionDone,
    "todo.updated": (p) => {
      if (typeof p.sessionID !== "string" || !Array.isArray(p.todos)) return;
      ctx.enqueue((s) => ({ todos: { ...s.todos, [p.sessionID as string]: p.todos as Todo[] } }));
    },
    "file.edited": (p) => {
      if (typeof p.file !== "string") return;
      for (const handler of [...ctx.fileHandlers]) handler(normalizePath(p.file));
    },
    "vcs.branch.updated": () => {
      for (const handler of [...ctx.branchHandlers]) handler();
    },
  };
}

/** Runs the handler of the event's type. */
export function dispatchEvent(handlers: EventHandlers, event: unknown): void {
  if (!isRecord(event) || typeof event.type !== "string") return;
  const handler = Object.hasOwn(handlers, event.type) ? handlers[event.type] : undefined;
  handler?.(isRecord(event.properties) ? event.properties : {});
}

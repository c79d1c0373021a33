// The agent panel: conversation tabs, the offline line and the session pane with its dock.

import { useEffect, useMemo, useRef, type MouseEvent, type WheelEvent } from "react";
import { useStore } from "zustand";

import { shortAge } from "../../base/format";
import { projectLabel } from "../../base/path";
import { DRAFT_SESSION } from "../../base/storageKeys";
import {
  closeOtherSessionTabs, closeSessionTab, contextUsage, deleteSession, loadMessages, newConversation, renameSession, selectSession,
  focusComposer, useAgent, type Session,
} from "../agent";
import { layoutStore, useLayout } from "../layout";
import { promptInput } from "../quickInput";
import { review } from "../review";
import { confirmAction, failedWith, Icon, IconButton, Logo, notify, openContextMenu, type MenuItem } from "../widgets";
import { chatActions } from "./actions";
import { ChangesBar, compactWithToast, ContextBanner, PermissionCard, QuestionCard, RetryBanner, TodoPlan } from "./cards";
import { changeCount, CONTEXT_BANNER_WARN, paneSessionIds, pendingFor, RECENT_ON_WELCOME, sessionTitle } from "../../common/chat/chatLogic";
import { Composer } from "./Composer";
import { ConversationView } from "./conversation";
import { useProjectRoot } from "./MarkdownView";

export const WELCOME_SUGGESTIONS = [
  { icon: "telescope", title: "Entender el proyecto", text: "Explicame la arquitectura de este proyecto y dónde está cada cosa." },
  { icon: "bug", title: "Buscar y arreglar", text: "Corré el build y el linter, y arreglá los errores que encuentres." },
  { icon: "beaker", title: "Agregar tests", text: "Agregá tests para el módulo que tengo abierto y correlos." },
  { icon: "git-pull-request", title: "Revisar mis cambios", text: "/review" },
];

export const RENAME_FAILED = "No se pudo renombrar la sesión";
export const DELETE_FAILED = "No se pudo eliminar la sesión";

export async function renameWithPrompt(session: Session | undefined, id: string): Promise<void> {
  const answer = await promptInput({ title: "Renombrar sesión", value: session?.title ?? "" });
  if (answer !== undefined && answer.trim() !== "") void renameSession(id, answer.trim()).catch(failedWith(RENAME_FAILED));
}

export async function deleteWithConfirm(session: Session | undefined, id: string): Promise<void> {
  const ok = await confirmAction("Eliminar sesión", `"${sessionTitle(session)}" se borra con su historial.`, "Eliminar", true);
  if (!ok) return;
  // opencode's refusal leaves the session listed and brings no text of its own.
  void deleteSession(id).then((deleted) => { if (!deleted) notify.error(DELETE_FAILED); }, failedWith(DELETE_FAILED));
}

function tabMenu(id: string, session: Session | undefined): MenuItem[] {
  const close: MenuItem[] = [
    { label: "Cerrar pestaña", icon: "close", run: () => closeSessionTab(id) },
    { label: "Cerrar las demás", run: () => closeOtherSessionTabs(id) },
  ];
  if (id === DRAFT_SESSION) return close;
  return [
    { label: "Renombrar…", icon: "edit", run: () => void renameWithPrompt(session, id) },
    { label: "Abrir en una pestaña del editor", icon: "go-to-file", run: () => chatActions.openChatTab(id) },
    { label: "Revisar cambios de la sesión", icon: "diff-multiple", run: () => chatActions.openReview(id) },
    { label: "Compactar conversación", icon: "fold", run: () => void compactWithToast(id) },
    { separator: true },
    ...close,
    { separator: true },
    { label: "Eliminar sesión", icon: "trash", danger: true, run: () => void deleteWithConfirm(session, id) },
  ];
}

function ConversationTabs() {
  const open = useAgent((s) => s.openSessionIds);
  const active = useAgent((s) => s.activeSessionId);
  const sessions = useAgent((s) => s.sessions);
  const statuses = useAgent((s) => s.statuses);
  const permissions = useAgent((s) => s.permissions);
  const questions = useAgent((s) => s.questions);
  const strip = useRef<HTMLDivElement>(null);
  const shown = active ?? DRAFT_SESSION;

  useEffect(() => {
    strip.current?.querySelector(".agent-tab.active")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [shown, open.length]);

  if (open.length === 1 && open[0] === DRAFT_SESSION) return null;
  const byId = new Map(sessions.map((s) => [s.id, s]));
  const waiting = new Set([...permissions, ...questions].map((r) => r.sessionID));
  const onWheel = (event: WheelEvent<HTMLDivElement>) => {
    if (strip.current && event.deltaY !== 0) strip.current.scrollLeft += event.deltaY;
  };
  return (
    <div className="agent-tabs" ref={strip} onWheel={onWheel}>
      {open.map((id) => {
        const draft = id === DRAFT_SESSION;
        const session = byId.get(id);
        const label = draft ? "Nueva conversación" : sessionTitle(session);
        const status = statuses[id]?.type;
        const spinning = status === "busy" || status === "retry";
        const icon = spinning ? <Icon name="loading" spin /> : waiting.has(id) ? <Icon name="bell-dot" className="attention" /> : <Icon name={draft ? "add" : "comment-discussion"} />;
        const onMouseDown = (event: MouseEvent) => {
          if (event.button === 1) { event.preventDefault(); closeSessionTab(id); }
          else if (event.button === 0) { if (draft) newConversation(); else selectSession(id); }
        };
        return (
          <div key={id} className={id === shown ? "agent-tab active" : "agent-tab"} title={label} role="tab" aria-selected={id === shown}
            onMouseDown={onMouseDown} onContextMenu={(e) => openContextMenu(e, tabMenu(id, session))}>
            <span className="agent-tab-icon">{icon}</span>
            <span className="agent-tab-label">{label}</span>
            <button type="button" className="agent-tab-close" title="Cerrar pestaña" aria-label="Cerrar pestaña"
              onMouseDown={(e) => { e.stopPropagation(); }} onClick={(e) => { e.stopPropagation(); closeSessionTab(id); }}>
              <Icon name="close" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

function Welcome() {
  const project = useProjectRoot();
  const sessions = useAgent((s) => s.sessions);
  const recent = sessions.filter((s) => !s.parentID).slice(0, RECENT_ON_WELCOME);
  return (
    <div className="agent-welcome">
      <Logo size={48} />
      <h2>{project ? `¿Qué hacemos en ${projectLabel(project)}?` : "¿Qué hacemos sin un proyecto abierto?"}</h2>
      <p>El agente lee y edita el código con vos. Lo que cambie lo ves en el editor al instante y lo revisás hunk por hunk.</p>
      <div className="agent-suggestions">
        {WELCOME_SUGGESTIONS.map((s) => (
          <button type="button" key={s.title} className="agent-suggestion" onClick={() => focusComposer(s.text)}>
            <Icon name={s.icon} /> <b>{s.title}</b> <i>{s.text}</i>
          </button>
        ))}
      </div>
      {recent.length ? (
        <div className="agent-recent">
          <div className="agent-recent-title">Sesiones recientes</div>
          {recent.map((s) => (
            <button type="button" key={s.id} className="agent-recent-session" onClick={() => selectSession(s.id)}>
              <Icon name="comment-discussion" /> <span>{sessionTitle(s)}</span> <span className="agent-recent-age">{shortAge(s.time.updated)}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export function SessionPane({ sessionId, variant }: { sessionId: string | null; variant: "panel" | "editor" }) {
  const sessions = useAgent((s) => s.sessions);
  const session = sessionId ? sessions.find((s) => s.id === sessionId) : undefined;
  const status = useAgent((s) => (sessionId ? s.statuses[sessionId] : undefined));
  const permissions = useAgent((s) => s.permissions);
  const questions = useAgent((s) => s.questions);
  const todos = useAgent((s) => (sessionId ? s.todos[sessionId] : undefined));
  const view = useAgent((s) => (sessionId ? s.views[sessionId] : undefined));
  const models = useAgent((s) => s.models);
  const busy = status?.type === "busy" || status?.type === "retry";

  useEffect(() => { if (sessionId) void loadMessages(sessionId); }, [sessionId]);

  const ids = useMemo(() => (sessionId ? paneSessionIds(sessionId, sessions) : new Set<string>()), [sessionId, sessions]);
  const messages = view?.messages ?? [];
  const usage = useMemo(() => contextUsage(messages, models), [messages, models]);
  const settled = useStore(review.store, (s) => (sessionId ? s.settled[sessionId] : undefined));
  const changes = useMemo(() => changeCount(messages, session, settled), [messages, session, settled]);

  return (
    <div className={`session-pane ${variant}`}>
      {session && sessionId ? <ConversationView sessionId={sessionId} session={session} busy={busy} /> : <Welcome />}
      <div className="session-dock">
        {status?.type === "retry" ? <RetryBanner status={status} /> : null}
        {pendingFor(questions, ids).map((q) => <QuestionCard key={q.id} request={q} />)}
        {pendingFor(permissions, ids).map((p) => <PermissionCard key={p.id} request={p} />)}
        {todos && todos.length > 0 ? <TodoPlan todos={todos} busy={busy} /> : null}
        {session && sessionId && changes.files > 0 ? <ChangesBar sessionId={sessionId} count={changes} /> : null}
        {session && sessionId && usage && usage.ratio >= CONTEXT_BANNER_WARN && !busy ? <ContextBanner sessionId={sessionId} ratio={usage.ratio} /> : null}
        <Composer sessionId={session ? sessionId : null} busy={busy} compact={variant === "panel"} usage={usage} />
      </div>
    </div>
  );
}

export function AgentPanel() {
  const connected = useAgent((s) => s.connected);
  const active = useAgent((s) => s.activeSessionId);
  const statuses = useAgent((s) => s.statuses);
  const focusChat = useLayout((s) => s.focusChat);
  const busyCount = Object.values(statuses).filter((s) => s.type === "busy").length;
  const layout = layoutStore.getState;
  return (
    <div className="agent-panel">
      <div className="agent-tabbar">
        <ConversationTabs />
        <div className="agent-tabbar-actions">
          {busyCount > 0 ? (
            <span className="agent-busy-count" title="Sesiones trabajando"><Icon name="loading" spin /> {busyCount}</span>
          ) : null}
          <IconButton icon="add" title="Nueva sesión (Ctrl+Alt+N)" onClick={() => newConversation()} />
          <IconButton icon="history" title="Historial de sesiones" onClick={() => layout().showView("agents", false)} />
          <IconButton icon={focusChat ? "screen-normal" : "screen-full"} active={focusChat}
            title={focusChat ? "Salir del foco en el chat (Ctrl+Alt+M)" : "Foco en el chat (Ctrl+Alt+M)"} onClick={() => layout().toggleFocusChat()} />
          <IconButton icon="close" title="Ocultar panel del agente (Ctrl+Alt+B)" onClick={() => layout().toggleAgent(false)} />
        </div>
      </div>
      {!connected ? <div className="agent-offline"><Icon name="debug-disconnect" /> Conectando con opencode…</div> : null}
      <SessionPane sessionId={active} variant="panel" />
    </div>
  );
}

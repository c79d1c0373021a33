// The side view "agents": the project's sessions, roots filtered by title, children under their root.

import { useState } from "react";

import { shortAge } from "../../base/format";
import { countText } from "../../base/plural";
import { newConversation, selectSession, useAgent } from "../agent";
import { layoutStore } from "../layout";
import { EmptyState, Icon, IconButton, openContextMenu } from "../widgets";
import { chatActions } from "./actions";
import { deleteWithConfirm, renameWithPrompt } from "./AgentPanel";
import { sessionRows, sessionTitle } from "../../common/chat/chatLogic";

const showAgent = () => layoutStore.getState().toggleAgent(true);

export function SessionsView() {
  const [filter, setFilter] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const sessions = useAgent((s) => s.sessions);
  const loaded = useAgent((s) => s.sessionsLoaded);
  const active = useAgent((s) => s.activeSessionId);
  const statuses = useAgent((s) => s.statuses);
  const doneFlash = useAgent((s) => s.doneFlash);
  const permissions = useAgent((s) => s.permissions);
  const questions = useAgent((s) => s.questions);
  const waiting = new Set([...permissions, ...questions].map((r) => r.sessionID));
  const rows = sessionRows(sessions, filter, expanded);
  const toggle = (id: string) => setExpanded((all) => {
    const next = new Set(all);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  });
  const open = (id: string) => { showAgent(); selectSession(id); };

  return (
    <div className="view agents-view">
      <div className="view-header">
        <span className="view-title">Sesiones del agente</span>
        <IconButton icon="add" title="Nueva sesión" onClick={() => { showAgent(); newConversation(); }} />
      </div>
      <input className="view-filter" placeholder="Filtrar sesiones" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {loaded && rows.length === 0 ? (
        filter.trim()
          ? <EmptyState icon="comment-discussion" title="Sin resultados" />
          : <EmptyState icon="comment-discussion" title="Todavía no hay sesiones" body="Escribile al agente en el panel de la derecha." />
      ) : null}
      {rows.map(({ session, depth, children }) => {
        const status = statuses[session.id]?.type ?? "idle";
        const state = status === "busy" ? <Icon name="loading" spin />
          : status === "retry" ? <Icon name="warning" />
          : waiting.has(session.id) ? <Icon name="bell-dot" className="attention" />
          : doneFlash[session.id] ? <Icon name="pass-filled" className="done" />
          : <Icon name={session.parentID ? "hubot" : "comment-discussion"} />;
        const classes = ["session-row", session.id === active ? "active" : "", status !== "idle" ? "busy" : ""].filter(Boolean).join(" ");
        const summary = session.summary;
        return (
          <div key={session.id} className={classes} title={session.title} style={{ paddingLeft: 10 + 14 * depth }}
            onClick={() => open(session.id)} onDoubleClick={() => chatActions.openChatTab(session.id)}
            onContextMenu={(e) => openContextMenu(e, [
              { label: "Abrir en el panel", icon: "comment-discussion", run: () => open(session.id) },
              { label: "Abrir en una pestaña", icon: "go-to-file", run: () => chatActions.openChatTab(session.id) },
              { label: "Revisar cambios", icon: "diff-multiple", run: () => chatActions.openReview(session.id) },
              { label: "Renombrar…", icon: "edit", run: () => void renameWithPrompt(session, session.id) },
              { separator: true },
              { label: "Eliminar", icon: "trash", danger: true, run: () => void deleteWithConfirm(session, session.id) },
            ])}>
            {children > 0 ? (
              <button type="button" className="session-expand" aria-expanded={expanded.has(session.id)}
                onClick={(e) => { e.stopPropagation(); toggle(session.id); }}>
                <Icon name={expanded.has(session.id) ? "chevron-down" : "chevron-right"} />
              </button>
            ) : null}
            <span className="session-state">{state}</span>
            <span className="session-title">{sessionTitle(session)}</span>
            <span className="session-meta">
              {summary?.files ? <span className="session-diff"><span className="add">+{summary.additions ?? 0}</span> <span className="del">−{summary.deletions ?? 0}</span></span> : null}
              {children > 0 ? <span>{countText(children, "subagente", "subagentes")}</span> : null}
              <span>{shortAge(session.time.updated)}</span>
            </span>
          </div>
        );
      })}
    </div>
  );
}

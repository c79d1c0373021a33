// The dock of a session pane: retry banner, question and permission cards, plan, changes bar, context banner.

import { useEffect, useRef, useState } from "react";

import { formatPercent } from "../../base/format";
import { errorText } from "../../bridge";
import { compactSession, rejectQuestion, replyPermission, replyQuestion, type PermissionRequest, type QuestionRequest, type SessionStatus, type Todo } from "../agent";
import { DiffTable } from "../diff";
import { Icon, notify } from "../widgets";
import { chatActions } from "./actions";
import { answerOf, canAnswer, choose, CONTEXT_BANNER_DANGER, type ChangeCount, type QuestionDraft } from "../../common/chat/chatLogic";
import { PathButton } from "./parts";
import { permissionHead } from "../../common/chat/permissionKinds";

export { PERMISSION_KINDS, permissionHead } from "../../common/chat/permissionKinds";

export const PERMISSION_DIFF_ROWS = 120;

export function RetryBanner({ status }: { status: SessionStatus }) {
  return (
    <div className="retry-banner">
      <Icon name="sync" spin /> Reintentando ({status.attempt ?? 0}): {status.message ?? ""}
    </div>
  );
}

export function PermissionCard({ request }: { request: PermissionRequest }) {
  const [title, icon] = permissionHead(request.permission);
  const [showDiff, setShowDiff] = useState(false);
  const [rejecting, setRejecting] = useState(false);
  const [reason, setReason] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => { if (rejecting) field.current?.focus(); }, [rejecting]);
  const meta = request.metadata ?? {};
  const filepath = typeof meta.filepath === "string" ? meta.filepath : undefined;
  const diff = typeof meta.diff === "string" ? meta.diff : undefined;
  const command = typeof meta.command === "string" ? meta.command : undefined;
  const reject = () => {
    const text = reason.trim();
    void replyPermission(request, "reject", text || undefined);
  };
  const always = request.always ?? [];
  return (
    <div className="interaction-card permission-card">
      <div className="interaction-head">
        <Icon name={icon} /> <span className="interaction-title">{title}</span>
      </div>
      <div className="interaction-sub">
        {filepath !== undefined ? <PathButton path={filepath} /> : (request.patterns ?? []).join(", ")}
      </div>
      {diff !== undefined ? (
        <>
          <button type="button" className="interaction-toggle" onClick={() => setShowDiff(!showDiff)}>
            <Icon name={showDiff ? "chevron-up" : "diff"} /> {showDiff ? "Ocultar" : "Ver diff"}
          </button>
          {showDiff ? <div className="interaction-diff"><DiffTable patch={diff} limit={PERMISSION_DIFF_ROWS} /></div> : null}
        </>
      ) : null}
      {command !== undefined ? <pre className="tool-pre">{command}</pre> : null}
      {rejecting ? (
        <div className="interaction-actions reject-row">
          <input ref={field} className="interaction-input" value={reason} placeholder="Decile qué hacer en su lugar (opcional)"
            onChange={(e) => setReason(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") { e.preventDefault(); reject(); }
              if (e.key === "Escape") { e.preventDefault(); setRejecting(false); }
            }} />
          <button type="button" className="button danger" onClick={reject}>Rechazar</button>
        </div>
      ) : (
        <div className="interaction-actions">
          <button type="button" className="button primary" onClick={() => void replyPermission(request, "once")}><Icon name="check" /> Permitir</button>
          <button type="button" className="button" title={always.length ? `Siempre para: ${always.join(", ")}` : undefined}
            onClick={() => void replyPermission(request, "always")}><Icon name="check-all" /> Siempre</button>
          <button type="button" className="button" onClick={() => setRejecting(true)}><Icon name="close" /> Rechazar</button>
        </div>
      )}
    </div>
  );
}

export function QuestionCard({ request }: { request: QuestionRequest }) {
  const [collapsed, setCollapsed] = useState(false);
  const [drafts, setDrafts] = useState<QuestionDraft[]>(() => request.questions.map(() => ({ chosen: [], custom: "" })));
  const count = request.questions.length;
  const set = (i: number, d: QuestionDraft) => setDrafts((all) => all.map((x, j) => (j === i ? d : x)));
  const ready = canAnswer(request.questions, drafts);
  return (
    <div className={collapsed ? "interaction-card question-card collapsed" : "interaction-card question-card"}>
      <div className="interaction-head">
        <Icon name="question" /> <span className="interaction-title">El agente te pregunta</span>
        <span className="tool-spacer" />
        <button type="button" className="interaction-toggle" aria-expanded={!collapsed}
          title={collapsed ? "Expandir para responder" : "Colapsar para leer la conversación"} onClick={() => setCollapsed(!collapsed)}>
          <Icon name={collapsed ? "chevron-up" : "chevron-down"} /> {collapsed ? "Expandir" : "Colapsar"}
        </button>
      </div>
      <div className="interaction-sub">
        {collapsed
          ? request.questions.map((q) => q.header || q.question).join(" · ")
          : `${count} pregunta${count === 1 ? "" : "s"} sin responder`}
      </div>
      {collapsed ? null : (
        <>
          {request.questions.map((q, i) => {
            const draft = drafts[i] ?? { chosen: [], custom: "" };
            return (
              <div className="question" key={i}>
                {q.header ? <div className="question-header">{q.header}</div> : null}
                <div className="question-text">{q.question}</div>
                {q.options.map((o) => {
                  const selected = draft.chosen.includes(o.label);
                  const icon = q.multiple ? (selected ? "pass-filled" : "circle-large-outline") : (selected ? "circle-filled" : "circle-outline");
                  return (
                    <button type="button" key={o.label} className={selected ? "question-option selected" : "question-option"}
                      aria-pressed={selected} onClick={() => set(i, choose(q, draft, o.label))}>
                      <Icon name={icon} /> <b>{o.label}</b> {o.description ? <i>{o.description}</i> : null}
                    </button>
                  );
                })}
                {q.custom === false ? null : (
                  <input className="question-custom" placeholder="Otra respuesta…" value={draft.custom}
                    onChange={(e) => set(i, { ...draft, custom: e.target.value })} />
                )}
              </div>
            );
          })}
          <div className="interaction-actions">
            <button type="button" className="button primary" disabled={!ready}
              onClick={() => void replyQuestion(request, request.questions.map((q, i) => answerOf(q, drafts[i])))}>
              <Icon name="send" /> Responder
            </button>
            <button type="button" className="button" onClick={() => void rejectQuestion(request)}>Saltear</button>
          </div>
        </>
      )}
    </div>
  );
}

export const TODO_ICONS: Record<string, string> = {
  completed: "pass-filled",
  in_progress: "circle-large-filled",
  cancelled: "circle-slash",
};

export function TodoPlan({ todos, busy }: { todos: Todo[]; busy: boolean }) {
  const [open, setOpen] = useState(busy);
  useEffect(() => setOpen(busy), [busy]);
  const done = todos.filter((t) => t.status === "completed").length;
  const current = todos.find((t) => t.status === "in_progress");
  return (
    <div className={open ? "todo-list open" : "todo-list"}>
      <button type="button" className="todo-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="checklist" /> <span>Plan</span>
        <span className="todo-progress"><span className="todo-progress-fill" style={{ width: `${(done / todos.length) * 100}%` }} /></span>
        <span className="todo-count">{done}/{todos.length}</span>
        {!open && current ? <span className="todo-current">{current.content}</span> : null}
        <span className="tool-spacer" />
        <Icon name={open ? "chevron-down" : "chevron-up"} />
      </button>
      {open ? (
        <div className="todo-rows">
          {todos.map((t) => (
            <div key={t.id} className={`todo todo-${t.status}`}><Icon name={TODO_ICONS[t.status] ?? "circle-large-outline"} /> {t.content}</div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export function ChangesBar({ sessionId, count }: { sessionId: string; count: ChangeCount }) {
  const s = count.files === 1 ? "" : "s";
  return (
    <button type="button" className="changes-bar" onClick={() => chatActions.openReview(sessionId)}>
      <Icon name="diff-multiple" /> <span>{count.files} archivo{s} cambiado{s}</span>
      <span className="add">+{count.additions}</span> <span className="del">−{count.deletions}</span>
      <span className="changes-bar-cta">Revisar <Icon name="arrow-right" /></span>
    </button>
  );
}

export async function compactWithToast(sessionId: string): Promise<void> {
  try {
    await compactSession(sessionId);
    notify.info("Compactando la sesión…");
  } catch (error) {
    notify.error("No se pudo compactar", errorText(error));
  }
}

export function ContextBanner({ sessionId, ratio }: { sessionId: string; ratio: number }) {
  return (
    <div className={ratio >= CONTEXT_BANNER_DANGER ? "context-banner danger" : "context-banner"}>
      <Icon name="warning" />
      <span>El contexto está al {formatPercent(ratio)}. Compactar resume la conversación y libera espacio para seguir.</span>
      <button type="button" className="button" onClick={() => void compactWithToast(sessionId)}>Compactar</button>
    </div>
  );
}

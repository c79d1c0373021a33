// What the agent waits for (a permission, an answer) and its plan, as the phone shows them.
import { useState } from "react";

import type { PermissionRequest, QuestionRequest, Todo } from "../../common/agent/types";
import { answerOf, canAnswer, choose, type QuestionDraft } from "../../common/chat/chatLogic";
import { permissionHead } from "../../common/chat/permissionKinds";
import { useBusy } from "../useBusy";
import { NoteLine, useNote } from "../widgets";
import { projectPath } from "./parts";

export type PermissionReply = "once" | "always" | "reject";

export function PermissionCard({ request, project, onReply }: {
  request: PermissionRequest;
  project: string;
  onReply(reply: PermissionReply, message?: string): Promise<void>;
}) {
  const [title] = permissionHead(request.permission);
  const [rejecting, setRejecting] = useState(false);
  const [reason, setReason] = useState("");
  const [note, setNote] = useNote();
  const [busy, run] = useBusy(setNote, "clear-note");
  const meta = request.metadata ?? {};
  const command = typeof meta.command === "string" ? meta.command : null;
  const file = typeof meta.filepath === "string" ? projectPath(meta.filepath, project) : null;
  const diff = typeof meta.diff === "string" ? meta.diff : null;
  const patterns = (request.patterns ?? []).filter((p) => typeof p === "string" && p !== "");
  const always = (request.always ?? []).filter((p) => typeof p === "string" && p !== "");
  const reply = (answer: PermissionReply, message?: string) => run(() => onReply(answer, message));
  return (
    <section className="pwa-ask pwa-permission" aria-label={title} data-request={request.id}>
      <h2>{title}</h2>
      {file && <p className="pwa-ask-sub pwa-code">{file}</p>}
      {!file && !command && patterns.length > 0 && <p className="pwa-ask-sub pwa-code">{patterns.join(", ")}</p>}
      {command && <pre className="pwa-pre">{command}</pre>}
      {diff && (
        <details>
          <summary>Ver los cambios</summary>
          <pre className="pwa-pre">{diff}</pre>
        </details>
      )}
      {rejecting ? (
        <form
          className="pwa-ask-actions"
          onSubmit={(event) => {
            event.preventDefault();
            void reply("reject", reason.trim() || undefined);
          }}
        >
          <input
            className="pwa-input"
            value={reason}
            autoFocus
            placeholder="Decile qué hacer en su lugar (opcional)"
            aria-label="Motivo del rechazo"
            onChange={(e) => setReason(e.target.value)}
          />
          <button type="submit" className="pwa-danger" disabled={busy}>Rechazar</button>
          <button type="button" className="pwa-quiet" onClick={() => setRejecting(false)}>Cancelar</button>
        </form>
      ) : (
        <div className="pwa-ask-actions">
          <button type="button" className="pwa-primary" disabled={busy} onClick={() => void reply("once")}>Permitir</button>
          <button type="button" disabled={busy} onClick={() => void reply("always")}>
            Siempre{always.length > 0 ? <small> ({always.join(", ")})</small> : null}
          </button>
          <button type="button" disabled={busy} onClick={() => setRejecting(true)}>Rechazar</button>
        </div>
      )}
      <NoteLine note={note} />
    </section>
  );
}

export function QuestionCard({ request, onAnswer, onSkip }: {
  request: QuestionRequest;
  onAnswer(answers: string[][]): Promise<void>;
  onSkip(): Promise<void>;
}) {
  const [drafts, setDrafts] = useState<QuestionDraft[]>(() => request.questions.map(() => ({ chosen: [], custom: "" })));
  const [note, setNote] = useNote();
  const [busy, act] = useBusy(setNote, "clear-note");
  const set = (i: number, draft: QuestionDraft) => setDrafts((all) => all.map((d, j) => (j === i ? draft : d)));
  return (
    <section className="pwa-ask pwa-question" aria-label="El agente te pregunta" data-request={request.id}>
      <h2>El agente te pregunta</h2>
      {request.questions.map((question, i) => {
        const draft = drafts[i] ?? { chosen: [], custom: "" };
        return (
          <fieldset key={i} className="pwa-question-item">
            {question.header && <legend>{question.header}</legend>}
            <p>{question.question}</p>
            <div className="pwa-options">
              {(question.options ?? []).map((option) => {
                const selected = draft.chosen.includes(option.label);
                return (
                  <button
                    key={option.label}
                    type="button"
                    className={selected ? "pwa-option selected" : "pwa-option"}
                    aria-pressed={selected}
                    onClick={() => set(i, choose(question, draft, option.label))}
                  >
                    <strong>{option.label}</strong>
                    {option.description && <small>{option.description}</small>}
                  </button>
                );
              })}
            </div>
            {question.custom !== false && (
              <input
                className="pwa-input"
                placeholder="Otra respuesta…"
                aria-label="Otra respuesta"
                value={draft.custom}
                onChange={(e) => set(i, { ...draft, custom: e.target.value })}
              />
            )}
          </fieldset>
        );
      })}
      <div className="pwa-ask-actions">
        <button
          type="button"
          className="pwa-primary"
          disabled={busy || !canAnswer(request.questions, drafts)}
          onClick={() => void act(() => onAnswer(request.questions.map((q, i) => answerOf(q, drafts[i]))))}
        >
          Responder
        </button>
        <button type="button" disabled={busy} onClick={() => void act(onSkip)}>Saltear</button>
      </div>
      <NoteLine note={note} />
    </section>
  );
}

const TODO_MARKS: Record<string, string> = { completed: "✓", in_progress: "▸", cancelled: "✕" };

export function Plan({ todos }: { todos: Todo[] }) {
  const done = todos.filter((t) => t.status === "completed").length;
  const current = todos.find((t) => t.status === "in_progress");
  return (
    <details className="pwa-plan">
      <summary>
        <span>Plan {done}/{todos.length}</span>
        {current && <span className="pwa-plan-current">{current.content}</span>}
      </summary>
      <ul>
        {todos.map((todo) => (
          <li key={todo.id} className={`pwa-todo pwa-todo-${todo.status}`}>
            <span aria-hidden="true">{TODO_MARKS[todo.status] ?? "○"}</span> {todo.content}
          </li>
        ))}
      </ul>
    </details>
  );
}

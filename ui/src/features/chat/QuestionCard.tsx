// Questions the agent asks: each with its options (one or several) and a free answer, answered together
// or skipped; collapsible to read the conversation behind.
import { useState } from "react";

import { rejectQuestion, replyQuestion, type QuestionRequest } from "../agent";
import { Icon } from "../widgets";
import { optionIcon, questionSummary } from "./cardTexts";
import { answerOf, canAnswer, choose, type QuestionDraft } from "../../common/chat/chatLogic";

export function QuestionCard({ request }: { request: QuestionRequest }) {
  const [collapsed, setCollapsed] = useState(false);
  const [drafts, setDrafts] = useState<QuestionDraft[]>(() => request.questions.map(() => ({ chosen: [], custom: "" })));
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
      <div className="interaction-sub">{questionSummary(request, collapsed)}</div>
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
                  const icon = optionIcon(q.multiple, selected);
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


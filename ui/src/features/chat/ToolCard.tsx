// One tool call in a message: its verb, target and figures, opened to show what it did or its error.
import { memo, useState } from "react";

import { Icon, Spinner } from "../widgets";
import { chatActions } from "./actions";
import type { Part } from "./partTypes";
import { Body, Stats, Target } from "./ToolCardParts";
import { isRunning, toolDuration, toolSummary } from "../../common/chat/toolSummary";

function ToolCardInner({ part }: { part: Part }) {
  const [open, setOpen] = useState(false);
  const state = part.state;
  const status = state?.status ?? "pending";
  const summary = toolSummary(part.tool ?? "", state);
  const running = isRunning(state);
  const canOpen = summary.body !== undefined || status === "error";
  const duration = running ? "" : toolDuration(state);
  const headInner = (
    <>
      <span className="tool-icon">{running ? <Spinner size={12} /> : <Icon name={status === "error" ? "error" : summary.icon} />}</span>
      <span className="tool-verb">{summary.verb}</span>
      {summary.target ? <Target target={summary.target} /> : null}
      {summary.stats ? <Stats stats={summary.stats} /> : null}
      <span className="tool-spacer" />
      {summary.openSession ? (
        <button type="button" className="tool-action" onClick={(e) => { e.stopPropagation(); chatActions.selectSession(summary.openSession!); }}>
          <Icon name="link-external" /> Abrir sesión
        </button>
      ) : null}
      {duration ? <span className="tool-time">{duration}</span> : null}
      {canOpen ? <Icon name={open ? "chevron-down" : "chevron-right"} /> : null}
    </>
  );
  const classes = ["tool-card", `tool-${status}`, open ? "open" : ""].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      {canOpen ? (
        <div className="tool-head" role="button" tabIndex={0} aria-expanded={open} onClick={() => setOpen(!open)}
          onKeyDown={(e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); setOpen(!open); } }}>
          {headInner}
        </div>
      ) : (
        <div className="tool-head">{headInner}</div>
      )}
      {open && canOpen ? (
        <div className="tool-body">
          {status === "error" && state?.error ? <div className="tool-error">{state.error}</div> : null}
          {summary.body ? <Body body={summary.body} /> : null}
        </div>
      ) : null}
    </div>
  );
}

export const ToolCard = memo(ToolCardInner);


// A run of tool calls and reasoning folded into one line that counts its steps and peeks at the running one.
import { useState } from "react";

import { countText } from "../../base/plural";
import { Icon, Spinner } from "../widgets";
import { PartView } from "./PartView";
import type { Part } from "./partTypes";
import { reasoningActive } from "./ReasoningBlock";
import { isRunning, toolSummary } from "../../common/chat/toolSummary";

export function StepsGroup({ parts, live }: { parts: Part[]; live: boolean }) {
  const [open, setOpen] = useState(false);
  const running = parts.some((p) => p.type === "tool" && isRunning(p.state));
  const thinking = parts.some((p) => p.type === "reasoning" && reasoningActive(p, live));
  const active = running || thinking;
  const lastTool = [...parts].reverse().find((p) => p.type === "tool");
  const count = thinking && !running ? "Pensando…" : countText(parts.length, "paso", "pasos");
  const classes = ["steps", open ? "open" : "", active ? "active" : ""].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      <button type="button" className="steps-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {active ? <Spinner size={12} /> : <Icon name="check-all" />}
        <span className="steps-count">{count}</span>
        {!open && active && lastTool ? <span className="steps-peek">{toolSummary(lastTool.tool ?? "", lastTool.state).verb}</span> : null}
        <span className="tool-spacer" />
        <Icon name={open ? "chevron-down" : "chevron-right"} />
      </button>
      {open ? <div className="steps-body">{parts.map((p) => <PartView key={p.id} part={p} live={live} />)}</div> : null}
    </div>
  );
}


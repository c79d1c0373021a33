// The model's reasoning in a message, closed until asked for; "Pensando…" while it streams.
import { memo, useState } from "react";

import { Icon } from "../widgets";
import { MarkdownView } from "./MarkdownView";
import type { Part } from "./partTypes";

export const reasoningActive = (part: Part, live: boolean) => live && part.time?.end === undefined;

function ReasoningBlockInner({ part, live }: { part: Part; live: boolean }) {
  const [open, setOpen] = useState(false);
  const active = reasoningActive(part, live);
  if (!(part.text ?? "").trim() && !active) return null;
  return (
    <div className={active ? "reasoning active" : "reasoning"}>
      <button type="button" className="reasoning-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="lightbulb" /> {active ? "Pensando…" : "Razonamiento"} <Icon name={open ? "chevron-down" : "chevron-right"} />
      </button>
      {open ? <div className="reasoning-body"><MarkdownView text={part.text ?? ""} /></div> : null}
    </div>
  );
}

export const ReasoningBlock = memo(ReasoningBlockInner);


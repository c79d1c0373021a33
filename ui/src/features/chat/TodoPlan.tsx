// The session's plan: progress and the step under way, open while the agent works.
import { useEffect, useState } from "react";

import type { Todo } from "../agent";
import { Icon } from "../widgets";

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


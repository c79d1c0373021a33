// The pieces of a tool card's head and body: what it acted on, its figures, and what it showed.
import { DiffTable } from "../diff";
import { PathButton } from "./PathButton";
import type { ToolBody, ToolStats, ToolTarget } from "../../common/chat/toolSummary";

export function Target({ target }: { target: ToolTarget }) {
  switch (target.kind) {
    case "path":
      return <span className="tool-target"><PathButton path={target.path} line={target.line} /></span>;
    case "code":
      return <span className="tool-target"><code className="tool-command">{target.text}</code></span>;
    case "dim":
      return <span className="tool-target tool-dim">{target.text}</span>;
    default:
      return <span className="tool-target">{target.text}</span>;
  }
}

export function Stats({ stats }: { stats: ToolStats }) {
  if (stats.kind === "text") return <span className="tool-stats">{stats.text}</span>;
  return (
    <span className="tool-stats">
      <span className="add">+{stats.add}</span> <span className="del">−{stats.del}</span>
    </span>
  );
}

export function Body({ body }: { body: ToolBody }) {
  switch (body.kind) {
    case "diff":
      return <DiffTable patch={body.patch} limit={body.limit} />;
    case "terminal":
      return (
        <div className="tool-terminal">
          <div className="tool-terminal-cmd"><span className="prompt">❯</span> {body.command}</div>
          {body.output ? <pre className="tool-pre">{body.output}</pre> : null}
        </div>
      );
    default:
      return <>{body.texts.map((t, i) => <pre key={i} className="tool-pre">{t}</pre>)}</>;
  }
}


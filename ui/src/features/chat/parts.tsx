import { memo, useState, type MouseEvent } from "react";

import { visibleName } from "../../base/fileName";
import { isInside, relativePath, resolvePath } from "../../base/path";
import { countText } from "../../base/plural";
import { DiffTable } from "../diff";
import { FileName, Icon, showImage, Spinner } from "../widgets";
import { chatActions } from "./actions";
import { MarkdownView, useProjectRoot } from "./MarkdownView";
import type { Part } from "./partTypes";
import { groupParts, isRunning, toolDuration, toolSummary, type ToolBody, type ToolStats, type ToolTarget } from "../../common/chat/toolSummary";

/** The path relative to the project; the path itself outside it or without a project. */
export function shownPath(path: string, project: string | null): string {
  if (!project) return path;
  const absolute = resolvePath(project, path);
  return isInside(absolute, project) ? relativePath(project, absolute) : path;
}

export function PathButton({ path, line }: { path: string; line?: number }) {
  const project = useProjectRoot();
  const label = shownPath(path, project);
  const title = `Abrir ${visibleName(label)}${line !== undefined ? ` en la línea ${line}` : ""}`;
  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (!project) return;
    const absolute = resolvePath(project, path);
    if (line !== undefined) chatActions.openFile(absolute, { line, column: 1 });
    else chatActions.openFile(absolute, undefined, true);
  };
  return <button type="button" className="tool-path" title={title} onClick={onClick}><FileName text={label} /></button>;
}

function Target({ target }: { target: ToolTarget }) {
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

function Stats({ stats }: { stats: ToolStats }) {
  if (stats.kind === "text") return <span className="tool-stats">{stats.text}</span>;
  return (
    <span className="tool-stats">
      <span className="add">+{stats.add}</span> <span className="del">−{stats.del}</span>
    </span>
  );
}

function Body({ body }: { body: ToolBody }) {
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

const reasoningActive = (part: Part, live: boolean) => live && part.time?.end === undefined;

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

function fileLabel(part: Part, project: string | null): { label: string; title: string; path?: string } {
  const url = part.url ?? "";
  let path: string | undefined;
  if (url.startsWith("file://")) {
    try {
      path = decodeURIComponent(new URL(url).pathname);
    } catch {
      path = undefined;
    }
  }
  const label = part.filename || (path !== undefined ? shownPath(path, project) : url);
  return { label, title: path ?? url, path };
}

function PartViewInner({ part, live }: { part: Part; live: boolean }) {
  const project = useProjectRoot();
  switch (part.type) {
    case "text": {
      if (part.synthetic || !(part.text ?? "").trim()) return null;
      const streaming = live && part.time !== undefined && part.time.end === undefined;
      return (
        <div className="msg-text">
          <MarkdownView text={part.text ?? ""} />
          {streaming ? <span className="stream-cursor" /> : null}
        </div>
      );
    }
    case "reasoning":
      return <ReasoningBlock part={part} live={live} />;
    case "tool":
      return <ToolCard part={part} />;
    case "file": {
      const url = part.url ?? "";
      if ((part.mime ?? "").startsWith("image/") && url.startsWith("data:")) {
        const alt = part.filename || "imagen";
        return <img className="msg-image" src={url} alt={alt} title="Ver imagen" onClick={() => showImage(url, alt)} />;
      }
      const { label, title, path } = fileLabel(part, project);
      return (
        <button type="button" className="context-chip in-message" title={title}
          onClick={() => { if (path && project) chatActions.openFile(path); }}>
          <Icon name="file" /> <span>{label}</span>
        </button>
      );
    }
    default:
      return null;
  }
}

/** One part on its own; a part re-renders only when it changes. */
export const PartView = memo(PartViewInner);

/** The parts of an assistant message, grouped. */
export function PartList({ parts, live }: { parts: Part[]; live: boolean }) {
  return (
    <>
      {groupParts(parts).map((g) =>
        g.kind === "part" ? <PartView key={g.part.id} part={g.part} live={live} /> : <StepsGroup key={g.parts[0]!.id} parts={g.parts} live={live} />,
      )}
    </>
  );
}

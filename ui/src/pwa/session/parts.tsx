// A conversation as the phone draws it. Everything comes from the PC or from the model, so it is drawn as
// outside text: markdown cleaned, no run buttons, no remote images; tool calls as one line each.
import { memo, useCallback, useRef, type MouseEvent } from "react";

import { isInside, relativePath, resolvePath } from "../../base/path";
import type { Message, Part } from "../../common/agent/types";
import { isOpenableUrl, makePathIndex } from "../../common/chat/markdown";
import { UNTRUSTED_MARKDOWN, useStreamedMarkdown } from "../../common/chat/streamedMarkdown";
import { isRunning, toolSummary, type ToolBody, type ToolTarget } from "../../common/chat/toolSummary";
import { messageFailure, userText } from "./conversation";

// No file of the PC is known here, so nothing in an answer turns into a control that opens one.
const NO_FILES = makePathIndex([], null);

function MarkdownInner({ text }: { text: string }) {
  const { host, codes } = useStreamedMarkdown(text, NO_FILES, UNTRUSTED_MARKDOWN);
  const latest = useRef(codes);
  latest.current = codes;
  const onClick = useCallback((event: MouseEvent<HTMLDivElement>) => {
    if (!(event.target instanceof Element)) return;
    const copy = event.target.closest("[data-copy]");
    if (copy) {
      event.preventDefault();
      const code = latest.current[Number(copy.getAttribute("data-copy"))];
      // A copy the phone refuses leaves the code on screen to select by hand.
      if (code !== undefined) void navigator.clipboard?.writeText(code).catch(() => {});
      return;
    }
    // A link leaves the app only for the web, in a tab of its own; nothing else navigates.
    const anchor = event.target.closest("a, area");
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute("href") ?? "";
    if (isOpenableUrl(href)) window.open(href, "_blank", "noopener,noreferrer");
  }, []);
  return <div ref={host} className="md pwa-md" onClick={onClick} />;
}

export const Markdown = memo(MarkdownInner);

/** A path as the project names it: relative inside it, as given outside. */
export function projectPath(path: string, project: string): string {
  const absolute = resolvePath(project, path);
  return isInside(project, absolute) ? relativePath(project, absolute) : path;
}

function targetText(target: ToolTarget | undefined, project: string): string {
  if (!target) return "";
  if (target.kind === "path") return projectPath(target.path, project) + (target.line !== undefined ? `:${target.line}` : "");
  return target.text;
}

function bodyTexts(body: ToolBody | undefined): string[] {
  if (!body) return [];
  if (body.kind === "diff") return [body.patch];
  if (body.kind === "terminal") return [body.output ? `$ ${body.command}\n${body.output}` : `$ ${body.command}`];
  return body.texts;
}

const MARKS: Record<string, string> = { completed: "✓", error: "✕" };

export function ToolLine({ part, project }: { part: Part; project: string }) {
  const state = part.state;
  const status = state?.status ?? "pending";
  const summary = toolSummary(part.tool ?? "", state);
  const target = targetText(summary.target, project);
  const stats = summary.stats?.kind === "counts" ? ` +${summary.stats.add} −${summary.stats.del}` : summary.stats?.text ?? "";
  const texts = status === "error" && state?.error ? [state.error, ...bodyTexts(summary.body)] : bodyTexts(summary.body);
  const head = (
    <>
      <span className="pwa-tool-mark" aria-hidden="true">{isRunning(state) ? "…" : MARKS[status] ?? "•"}</span>
      <span className="pwa-tool-verb">{summary.verb}</span>
      {target && <span className={summary.target?.kind === "code" ? "pwa-tool-target pwa-code" : "pwa-tool-target"}>{target}</span>}
      {stats && <span className="pwa-tool-stats">{stats}</span>}
    </>
  );
  const className = `pwa-tool pwa-tool-${status}`;
  if (texts.length === 0) return <div className={className} data-tool={part.tool}><div className="pwa-tool-head">{head}</div></div>;
  return (
    <details className={className} data-tool={part.tool}>
      <summary className="pwa-tool-head">{head}</summary>
      {texts.map((text, i) => (
        <pre key={i} className="pwa-pre">{text}</pre>
      ))}
    </details>
  );
}

function PartView({ part, project }: { part: Part; project: string }) {
  switch (part.type) {
    case "text":
      if (part.synthetic || !(part.text ?? "").trim()) return null;
      return <Markdown text={part.text ?? ""} />;
    case "reasoning":
      if (!(part.text ?? "").trim()) return null;
      return (
        <details className="pwa-reasoning">
          <summary>Razonamiento</summary>
          <p>{part.text}</p>
        </details>
      );
    case "tool":
      return <ToolLine part={part} project={project} />;
    case "file":
      return <p className="pwa-file">Archivo: {part.filename || part.url || "sin nombre"}</p>;
    default:
      return null;
  }
}

function MessageViewInner({ message, project }: { message: Message; project: string }) {
  if (message.info.role === "user") {
    const text = userText(message);
    const files = message.parts.filter((p) => p.type === "file");
    if (!text && files.length === 0) return null;
    return (
      <div className="pwa-msg pwa-msg-user" data-message={message.info.id}>
        {text && <p className="pwa-user-text">{text}</p>}
        {files.map((file) => (
          <p key={file.id} className="pwa-file">Archivo: {file.filename || "sin nombre"}</p>
        ))}
      </div>
    );
  }
  const failure = messageFailure(message.info);
  return (
    <div className="pwa-msg pwa-msg-assistant" data-message={message.info.id}>
      {message.parts.map((part) => (
        <PartView key={part.id} part={part} project={project} />
      ))}
      {failure && <p className={failure === "Detenido" ? "pwa-msg-stopped" : "pwa-msg-failure"}>{failure}</p>}
    </div>
  );
}

/** One message; drawn again only when the store replaced it (a change copies only what it touches). */
export const MessageView = memo(MessageViewInner);

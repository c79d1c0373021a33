// One part of a message: its text (with the cursor while it streams), reasoning, a tool call, or a file.
import { memo } from "react";

import { Icon, showImage } from "../widgets";
import { chatActions } from "./actions";
import { MarkdownView, useProjectRoot } from "./MarkdownView";
import { fileLabel } from "./partPaths";
import type { Part } from "./partTypes";
import { ReasoningBlock } from "./ReasoningBlock";
import { ToolCard } from "./ToolCard";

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


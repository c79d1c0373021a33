// Two pictures side by side under their captions; a side without one shows its note.
import type { ReactNode } from "react";

import { visibleName } from "../../base/fileName";
import { Icon, showImage } from "../widgets";

export interface ImageDiffProps {
  path: string;
  before: string | null;
  after: string | null;
  labelA: string;
  labelB: string;
  noteA?: string;
  noteB?: string;
  header?: ReactNode;
}

export const missingBefore = (path: string) => `Sin versión anterior de ${visibleName(path)}`;
export const missingAfter = (path: string) => `Sin versión nueva de ${visibleName(path)}`;

function Pane({ url, note, alt }: { url: string | null; note: string; alt: string }) {
  if (!url) {
    return (
      <div className="image-diff-pane empty">
        <Icon name="file-media" />
        <div className="image-diff-note">{note}</div>
      </div>
    );
  }
  return (
    <div className="image-diff-pane">
      <img src={url} alt={alt} title="Clic para ampliar" draggable={false} onClick={() => showImage(url, alt)} />
    </div>
  );
}

export function ImageDiff({ path, before, after, labelA, labelB, noteA, noteB, header }: ImageDiffProps) {
  return (
    <div className="diff-editor image-diff">
      {header ? <div className="diff-editor-toolbar">{header}</div> : null}
      <div className="diff-labels">
        <span>{labelA}</span>
        <span>{labelB}</span>
      </div>
      <div className="image-diff-panes">
        <Pane url={before} note={noteA ?? missingBefore(path)} alt={labelA} />
        <Pane url={after} note={noteB ?? missingAfter(path)} alt={labelB} />
      </div>
    </div>
  );
}

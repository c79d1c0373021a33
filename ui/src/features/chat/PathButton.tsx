// A path in a tool card: shown relative to the project, opening the file (at its line) on a click.
import type { MouseEvent } from "react";

import { visibleName } from "../../base/fileName";
import { resolvePath } from "../../base/path";
import { FileName } from "../widgets";
import { chatActions } from "./actions";
import { useProjectRoot } from "./MarkdownView";
import { shownPath } from "./partPaths";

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


// CodeMirror's merge view for the diff editor, built in either mode: two columns (side a read-only, the
// revert arrows when editable) or one (its own revert buttons); both with the stage gutter when chunks
// can be staged.
import { getChunks, getOriginalDoc, MergeView, unifiedMergeView, type Chunk } from "@codemirror/merge";
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

import type { loadEditorCore } from "../editor";
import { hunkLines, type Hunk } from "./hunks";
import { stageGutter } from "./stageGutter";

const COLLAPSE = { margin: 3, minSize: 6 };

export const REVERT_CHUNK = "Revertir";
export const REVERT_CHUNK_TITLE = "Volver este cambio a como estaba (queda sin guardar)";

// One column gets the two columns' block actions: the stage gutter and a revert that edits the text.
// Its own "accept" would only hide a block from view while git and the file stay as they were.
function unifiedControls(type: "accept" | "reject", action: (e: MouseEvent) => void): HTMLElement {
  if (type === "accept") {
    const none = document.createElement("span");
    none.hidden = true;
    return none;
  }
  const button = document.createElement("button");
  button.type = "button";
  button.name = "reject";
  button.className = "cm-revert-chunk";
  button.textContent = REVERT_CHUNK;
  button.title = REVERT_CHUNK_TITLE;
  button.onmousedown = action;
  return button;
}

export interface Built {
  b: EditorView;
  destroy: () => void;
  chunks: () => readonly Chunk[];
  setOld: (text: string) => void;
}

export interface DiffViewOptions {
  host: HTMLElement;
  core: Awaited<ReturnType<typeof loadEditorCore>>;
  language: Parameters<Awaited<ReturnType<typeof loadEditorCore>>["diffEditorExtensions"]>[0]["language"];
  mode: "split" | "unified";
  editable: boolean;
  textA: string;
  textB: string;
  // Side b's own extensions (the editor's, and the listener).
  sideB: Extension;
  // Read when a chunk is staged: the handler of the moment.
  onStageHunk: () => ((hunk: Hunk) => void) | undefined;
}

export function buildDiffView(options: DiffViewOptions): Built {
  const { host, core, language, mode, editable, textA, textB, sideB } = options;
  let splitA: EditorView | null = null;
  let built: Built;
  const stage = (chunk: Chunk) => {
    const onStage = options.onStageHunk();
    const b = built.b;
    const a = splitA ? splitA.state.doc : getOriginalDoc(b.state);
    if (onStage) onStage(hunkLines(chunk, a, b.state.doc));
  };
  const stageable = options.onStageHunk() ? stageGutter(stage) : [];
  const unified = (original: string): Extension => [
    unifiedMergeView({
      original, highlightChanges: true, gutter: true, mergeControls: editable ? unifiedControls : false, collapseUnchanged: COLLAPSE, syntaxHighlightDeletions: true,
    }),
    stageable,
  ];
  if (mode === "split") {
    const merge = new MergeView({
      parent: host,
      a: { doc: textA, extensions: core.diffEditorExtensions({ editable: false, language }) },
      b: { doc: textB, extensions: [sideB, stageable] },
      collapseUnchanged: COLLAPSE,
      highlightChanges: true,
      gutter: true,
      ...(editable ? { revertControls: "a-to-b" as const, renderRevertControl: core.revertChunkControl } : {}),
    });
    splitA = merge.a;
    built = {
      b: merge.b,
      destroy: () => merge.destroy(),
      chunks: () => merge.chunks,
      setOld: (text) => merge.a.dispatch({ changes: { from: 0, to: merge.a.state.doc.length, insert: text } }),
    };
    return built;
  }
  let view = new EditorView({ parent: host, doc: textB, extensions: [sideB, unified(textA)] });
  built = {
    b: view,
    destroy: () => view.destroy(),
    chunks: () => getChunks(view.state)?.chunks ?? [],
    // The unified view's original is part of its configuration: a new one takes a new view.
    setOld: (text) => {
      const doc = view.state.doc;
      view.destroy();
      view = new EditorView({ parent: host, doc, extensions: [sideB, unified(text)] });
      built.b = view;
    },
  };
  return built;
}

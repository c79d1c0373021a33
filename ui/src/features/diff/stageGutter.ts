// The gutter of a split diff's right side with one "stage this change" marker per changed chunk.
import { getChunks, type Chunk } from "@codemirror/merge";
import { RangeSetBuilder, StateEffect, StateField, type EditorState, type Extension } from "@codemirror/state";
import { gutter, GutterMarker } from "@codemirror/view";

export const STAGE_HUNK = "Pasar este cambio al stage";
export const SAVE_BEFORE_STAGING = "Guardá antes de pasar cambios al stage";

// On while the side has unsaved edits: staging would take text that was never saved.
export const setStageBlocked = StateEffect.define<boolean>();

const blockedField = StateField.define<boolean>({
  create: () => false,
  update: (value, tr) => tr.effects.reduce((v, e) => (e.is(setStageBlocked) ? e.value : v), value),
});

class StageMarker extends GutterMarker {
  constructor(readonly blocked: boolean) {
    super();
  }
  override eq(other: StageMarker) {
    return other.blocked === this.blocked;
  }
  override toDOM() {
    const el = document.createElement("i");
    el.className = `codicon codicon-add cm-stage-hunk${this.blocked ? " disabled" : ""}`;
    el.title = this.blocked ? SAVE_BEFORE_STAGING : STAGE_HUNK;
    el.setAttribute("role", "button");
    el.setAttribute("aria-label", el.title);
    if (this.blocked) el.setAttribute("aria-disabled", "true");
    return el;
  }
}

const MARKERS = { open: new StageMarker(false), blocked: new StageMarker(true) };

const chunksOf = (state: EditorState) => getChunks(state)?.chunks ?? [];
const chunkLineStart = (state: EditorState, chunk: Chunk) => state.doc.lineAt(Math.min(chunk.fromB, state.doc.length)).from;

export function stageGutter(onStage: (chunk: Chunk) => void): Extension {
  return [
    blockedField,
    gutter({
      class: "cm-stage-gutter",
      markers: (view) => {
        const builder = new RangeSetBuilder<GutterMarker>();
        const marker = view.state.field(blockedField) ? MARKERS.blocked : MARKERS.open;
        let previous = -1;
        for (const chunk of chunksOf(view.state)) {
          const at = chunkLineStart(view.state, chunk);
          if (at <= previous) continue;
          previous = at;
          builder.add(at, at, marker);
        }
        return builder.finish();
      },
      lineMarkerChange: (update) =>
        chunksOf(update.state) !== chunksOf(update.startState) || update.state.field(blockedField) !== update.startState.field(blockedField),
      domEventHandlers: {
        mousedown(view, line, event) {
          if (!(event.target instanceof Element) || !event.target.closest(".cm-stage-hunk")) return false;
          event.preventDefault();
          if (view.state.field(blockedField)) return true;
          const chunk = chunksOf(view.state).find((c) => chunkLineStart(view.state, c) === line.from);
          if (chunk) onStage(chunk);
          return true;
        },
      },
    }),
  ];
}

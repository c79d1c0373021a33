// Two versions of one file in CodeMirror's merge view, side by side or in one column; the right side
// can be edited and saved, and in both modes single chunks can be staged and reverted.
import { goToNextChunk, goToPreviousChunk } from "@codemirror/merge";
import { Text, type Extension } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { countText } from "../../base/plural";
import { SETTINGS } from "../../base/storageKeys";
import { loadSetting, saveSetting } from "../../bridge";
import { ConflictBanner, loadEditorCore, setSaveHandler, saveHandler } from "../editor";
import { Icon, IconButton, Segmented, Spinner, type SegmentOption } from "../widgets";
import { buildDiffView, type Built } from "./diffViews";
import { textsArrived } from "./diffTexts";
import type { Hunk } from "./hunks";
import { setStageBlocked } from "./stageGutter";

export type DiffMode = "split" | "unified";

export interface DiffEditorProps {
  path: string;
  oldText: string;
  newText: string;
  editable: boolean;
  header?: ReactNode;
  // Resolves true once the text is written; a failed save keeps the edits unsaved.
  onSave?: (text: string) => Promise<boolean>;
  onStageHunk?: (hunk: Hunk) => void;
  // Side b shows text that is not saved yet (a file buffer's edits): nothing of it may be staged.
  stageBlocked?: boolean;
  labelA: string;
  labelB: string;
}

const MODES: SegmentOption<DiffMode>[] = [
  { value: "split", label: "Lado a lado", icon: "split-horizontal" },
  { value: "unified", label: "Todo en uno", icon: "diff-single" },
];

export { REVERT_CHUNK, REVERT_CHUNK_TITLE } from "./diffViews";

export const storedMode = (): DiffMode => (loadSetting(SETTINGS.diffMode.name, SETTINGS.diffMode.fallback) === "unified" ? "unified" : "split");
export const changeCount = (n: number) => countText(n, "cambio", "cambios");

// What the view was built from; new texts that equal the shown ones change nothing.
interface Shown {
  path: string;
  editable: boolean;
  mode: DiffMode;
  oldText: string;
}

export default function DiffEditor(props: DiffEditorProps) {
  const { path, oldText, newText, editable, header, onSave, labelA, labelB, stageBlocked = false } = props;
  const host = useRef<HTMLDivElement>(null);
  const built = useRef<Built | null>(null);
  const shown = useRef<Shown | null>(null);
  // Side b's last saved or given text.
  const baseline = useRef<Text>(Text.of(newText.split("\n")));
  const latest = useRef(props);
  latest.current = props;
  const [mode, setMode] = useState<DiffMode>(storedMode);
  const [ready, setReady] = useState(false);
  const [count, setCount] = useState(0);
  const [dirty, setDirty] = useState(false);
  const dirtyRef = useRef(false);
  // New texts that came while side b had unsaved edits.
  const [pending, setPending] = useState<{ oldText: string; newText: string } | null>(null);
  const [generation, setGeneration] = useState(0);

  const markDirty = useCallback((on: boolean) => {
    dirtyRef.current = on;
    setDirty(on);
    built.current?.b.dispatch({ effects: setStageBlocked.of(on || !!latest.current.stageBlocked) });
  }, []);

  useEffect(() => markDirty(dirtyRef.current), [stageBlocked, markDirty]);

  const recount = useCallback(() => setCount(built.current?.chunks().length ?? 0), []);

  const save = useCallback(async () => {
    const view = built.current?.b;
    const handler = latest.current.onSave;
    if (!view || !handler || !dirtyRef.current) return;
    const doc = view.state.doc;
    if (await handler(doc.toString())) {
      baseline.current = doc;
      if (built.current?.b === view) markDirty(!view.state.doc.eq(doc));
    }
  }, [markDirty]);

  // Builds the view for the path, texts, flag and mode; a mode change keeps side b's edits.
  useEffect(() => {
    let live = true;
    setReady(false);
    void (async () => {
      const core = await loadEditorCore();
      const language = await (core.languageFor(path)?.load() ?? Promise.resolve(null));
      if (!live) return;
      // Read now, not before the language loaded: texts or edits may have come meanwhile.
      const previous = built.current;
      const carried = previous && shown.current?.path === path && shown.current.editable === editable ? previous.b.state.doc.toString() : null;
      const textB = carried ?? latest.current.newText;
      const textA = carried !== null ? shown.current!.oldText : latest.current.oldText;
      if (carried === null) baseline.current = Text.of(textB.split("\n"));
      previous?.destroy();
      built.current = null;
      host.current!.replaceChildren();
      const listener = EditorView.updateListener.of((update: ViewUpdate) => {
        if (update.docChanged) {
          const changed = !update.state.doc.eq(baseline.current);
          if (changed !== dirtyRef.current) markDirty(changed);
        }
        if (update.docChanged || update.viewportChanged || update.geometryChanged) recount();
        // Ctrl+S saves this side while it has the focus.
        if (update.focusChanged) {
          if (update.view.hasFocus && latest.current.editable && latest.current.onSave) setSaveHandler(save);
          else if (saveHandler() === save) setSaveHandler(null);
        }
      });
      const sideB: Extension = [core.diffEditorExtensions({ editable, language }), listener];
      built.current = buildDiffView({
        host: host.current!, core, language, mode, editable, textA, textB, sideB, onStageHunk: () => latest.current.onStageHunk,
      });
      shown.current = { path, editable, mode, oldText: textA };
      if (carried === null) setPending(null);
      const startDirty = !built.current.b.state.doc.eq(baseline.current);
      markDirty(startDirty);
      recount();
      setReady(true);
    })();
    return () => {
      live = false;
    };
    // New texts are handled below, without a rebuild while there are unsaved edits.
  }, [path, editable, mode, generation, markDirty, recount, save]);

  // New texts: the same ones change nothing; with unsaved edits they wait behind the conflict banner.
  useEffect(() => {
    const was = shown.current;
    if (!was || was.path !== path) return;
    const view = built.current?.b;
    if (!view) return;
    const step = textsArrived({ shownOld: was.oldText, shownNew: view.state.doc, oldText, newText, dirty: dirtyRef.current });
    if (step === "same") {
      baseline.current = view.state.doc;
      markDirty(false);
      setPending(null);
      return;
    }
    if (step === "wait") {
      setPending({ oldText, newText });
      return;
    }
    setPending(null);
    shown.current = null;
    setGeneration((g) => g + 1);
  }, [oldText, newText, path, markDirty]);

  // Unregisters the save when the view goes away.
  useEffect(
    () => () => {
      if (saveHandler() === save) setSaveHandler(null);
      built.current?.destroy();
      built.current = null;
    },
    [save],
  );

  const useDisk = () => {
    setPending(null);
    shown.current = null;
    setGeneration((g) => g + 1);
  };
  const keepMine = () => {
    if (!pending) return;
    // The edits stay over the new version: they still differ from it, and the next save writes them.
    baseline.current = Text.of(pending.newText.split("\n"));
    if (shown.current && shown.current.oldText !== pending.oldText) {
      built.current?.setOld(pending.oldText);
      shown.current = { ...shown.current, oldText: pending.oldText };
    }
    const view = built.current?.b;
    if (view) markDirty(!view.state.doc.eq(baseline.current));
    setPending(null);
    recount();
  };

  const move = (command: typeof goToNextChunk) => {
    const view = built.current?.b;
    if (!view) return;
    command(view);
    view.focus();
  };

  const changeMode = (next: DiffMode) => {
    saveSetting(SETTINGS.diffMode.name, next);
    setMode(next);
  };

  return (
    <div className="diff-editor" data-mode={mode}>
      <div className="diff-editor-toolbar">
        {header}
        <span className="spacer" />
        {count > 0 ? <span className="diff-change-count">{changeCount(count)}</span> : null}
        {dirty ? <span className="dirty-pill">sin guardar</span> : null}
        {editable && onSave ? (
          <button type="button" className="button primary diff-save" disabled={!dirty} onClick={() => void save()}>
            <Icon name="save" /> Guardar
          </button>
        ) : null}
        <IconButton icon="arrow-up" title="Cambio anterior" onClick={() => move(goToPreviousChunk)} />
        <IconButton icon="arrow-down" title="Cambio siguiente" onClick={() => move(goToNextChunk)} />
        <Segmented value={mode} options={MODES} onChange={changeMode} iconsOnly />
      </div>
      {pending ? (
        <ConflictBanner onUseDisk={useDisk} onKeepMine={keepMine} />
      ) : null}
      {mode === "split" ? (
        <div className="diff-labels">
          <span>{labelA}</span>
          <span>{labelB}</span>
        </div>
      ) : null}
      <div className="diff-editor-body">
        <div className={`merge-host ${mode}`} ref={host} />
        {!ready ? <div className="diff-editor-overlay"><Spinner size={20} /></div> : null}
      </div>
    </div>
  );
}

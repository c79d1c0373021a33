// The file editor of one group: one CodeMirror view reused for every file the group shows, with
// breadcrumbs, the disk-conflict banner, the picture view and the binary / read-error overlays.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { isRasterImage } from "../../base/fileIcon";
import { pathKey, relativePath } from "../../base/path";
import { errorText, openPath } from "../../bridge";
import { repoOf } from "../git";
import { failedWith, FAILURE_TITLES, FileName, Icon, Spinner } from "../widgets";
import { BinaryFileError } from "./bufferStore";
import { ConflictBanner } from "./ConflictBanner";
import { goToPosition, lineWrap, setBlameEnabled, wrapSlot } from "./extensions";
import { dropFirstScreen, markShown } from "./firstScreen";
import { FirstScreen } from "./FirstScreen";
import { ImagePreview } from "./ImagePreview";
import { buffers, editorState, setActiveEditor, tabs } from "./instance";
import type { Group } from "./tabStore";

export const BINARY_TEXT = "Es un archivo binario, no se puede mostrar como texto.";

type Shown = { kind: "idle" } | { kind: "loading"; path: string } | { kind: "ready"; path: string } | { kind: "binary"; path: string } | { kind: "error"; path: string; text: string };

export interface FileEditorProps {
  group: Group;
  root: string | null;
  visible: boolean;
  onReveal: (path: string) => void;
  openDiff: (repo: string, path: string) => void;
}

// Applies the page-wide wrap and blame flags to the view's current state.
function applyFlags(view: EditorView): void {
  const { wrap, blame } = editorState.getState();
  view.dispatch({ effects: [wrapSlot.reconfigure(lineWrap(wrap)), setBlameEnabled.of(blame)] });
}

// The view outlives the files it shows: when it stops showing `shown` it lets go of that file's state
// unless the file is still open (its buffer holds the state anyway, and keeping it keeps the scroll), so a
// closed file's text and history are not kept by a hidden editor.
function release(view: EditorView, shown: string | null): void {
  buffers.detachView(view);
  const open = shown !== null && buffers.bufferOf(shown)?.state === view.state;
  if (!open && view.state.doc.length > 0) view.setState(EditorState.create());
}

// A file that shows late (restored after a reload, read on a loaded machine) takes the focus only from the
// editors themselves or from nothing, never from where the user has put it meanwhile.
function focusIsFree(view: EditorView): boolean {
  const now = document.activeElement;
  return now === null || now === document.body || view.dom.closest(".editor-area")?.contains(now) === true;
}

export function FileEditor({ group, root, visible, onReveal, openDiff }: FileEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const shownPath = useRef<string | null>(null);
  const [shown, setShown] = useState<Shown>({ kind: "idle" });
  const active = group.tabs.find((t) => t.id === group.activeId);
  const path = active?.input.kind === "file" ? active.input.path : null;
  const tabIdOf = active?.id ?? null;
  const conflict = useStore(buffers.store, (s) => (path ? !!s.conflicts[pathKey(path)] : false));

  useEffect(() => {
    const view = new EditorView({
      parent: host.current!,
      dispatchTransactions(trs, v) {
        v.update(trs);
        const p = shownPath.current;
        if (!p) return;
        buffers.updateFromView(p, v.state, trs.some((t) => t.docChanged));
        if (trs.some((t) => t.docChanged || t.selection)) buffers.publishCursor(v.state);
      },
    });
    const onFocus = () => {
      const p = shownPath.current;
      if (!p) return;
      setActiveEditor({ path: p, view });
      buffers.publishCursor(view.state);
    };
    view.contentDOM.addEventListener("focus", onFocus);
    viewRef.current = view;
    return () => {
      buffers.detachView(view);
      if (editorState.getState().active?.view === view) setActiveEditor(null);
      view.destroy();
      viewRef.current = null;
    };
  }, []);

  useEffect(() => {
    const view = viewRef.current!;
    let live = true;
    if (!path || isRasterImage(path)) {
      release(view, shownPath.current);
      shownPath.current = null;
      setShown({ kind: "idle" });
      return;
    }
    if (shownPath.current === null || pathKey(shownPath.current) !== pathKey(path)) setShown({ kind: "loading", path });
    buffers.openBuffer(path).then(
      (b) => {
        dropFirstScreen(pathKey(b.path));
        if (!live) return;
        const state = buffers.attachView(b.path, view);
        if (!state) return;
        shownPath.current = b.path;
        if (view.state !== state) view.setState(state);
        applyFlags(view);
        setActiveEditor({ path: b.path, view });
        buffers.publishCursor(view.state);
        setShown({ kind: "ready", path: b.path });
        requestAnimationFrame(() => {
          markShown(pathKey(b.path), { firstScreen: false });
          if (!live) return;
          const reveal = tabIdOf ? tabs.takeReveal(tabIdOf) : null;
          const asked = tabIdOf !== null && tabs.takeFocus(tabIdOf);
          if (reveal) goToPosition(view, reveal.line, reveal.column, reveal.endLine, reveal.endColumn);
          else if (tabs.store.getState().activeGroupId === group.id && (asked || focusIsFree(view))) view.focus();
        });
      },
      (failure) => {
        dropFirstScreen(pathKey(path));
        if (!live) return;
        release(view, shownPath.current);
        shownPath.current = null;
        setShown(failure instanceof BinaryFileError ? { kind: "binary", path } : { kind: "error", path, text: errorText(failure) });
      },
    );
    return () => {
      live = false;
    };
  }, [path, tabIdOf, group.id]);

  // Later reveals of this tab, and focus requests while this group is active.
  useEffect(
    () =>
      tabs.store.subscribe((s, before) => {
        const view = viewRef.current;
        if (!view || !shownPath.current || shown.kind !== "ready") return;
        if (s.reveal && s.reveal !== before.reveal && s.reveal.tabId === tabIdOf) {
          const reveal = tabs.takeReveal(s.reveal.tabId);
          if (reveal) requestAnimationFrame(() => goToPosition(view, reveal.line, reveal.column, reveal.endLine, reveal.endColumn));
        } else if (s.focusNonce !== before.focusNonce && s.activeGroupId === group.id && visible) {
          requestAnimationFrame(() => {
            if (s.focusTab) tabs.takeFocus(s.focusTab);
            view.focus();
          });
        }
      }),
    [tabIdOf, shown.kind, group.id, visible],
  );

  const raster = path !== null && isRasterImage(path);
  const relative = path ? (root ? relativePath(root, path) : path) : "";
  const repo = path ? repoOf(path) : null;
  return (
    <div className="file-editor" style={visible ? undefined : { display: "none" }}>
      {path ? (
        <div className="breadcrumbs">
          {relative.split("/").map((segment, i, all) => (
            <span key={i} className="breadcrumb">
              <button type="button" onClick={() => onReveal(path)}><FileName text={segment} /></button>
              {i < all.length - 1 ? <Icon name="chevron-right" /> : null}
            </span>
          ))}
        </div>
      ) : null}
      {path && conflict ? (
        <ConflictBanner onUseDisk={() => void buffers.useDiskVersion(path)} onKeepMine={() => buffers.keepMine(path)}>
          {repo ? <button type="button" onClick={() => openDiff(repo, path)}>Ver diff con git</button> : null}
        </ConflictBanner>
      ) : null}
      <div className="file-editor-body">
        <div className="cm-host" ref={host} style={shown.kind === "ready" && !raster ? undefined : { visibility: "hidden" }} />
        {raster && path ? <ImagePreview path={path} /> : null}
        {shown.kind === "loading" ? <FirstScreen path={shown.path}><div className="editor-overlay"><Spinner size={20} /></div></FirstScreen> : null}
        {shown.kind === "binary" ? (
          <div className="editor-overlay">
            <Icon name="file-binary" />
            <div>{BINARY_TEXT}</div>
            <button type="button" onClick={() => void openPath(shown.path).catch(failedWith(FAILURE_TITLES.openFile))}>Abrir con la app del sistema</button>
          </div>
        ) : null}
        {shown.kind === "error" ? (
          <div className="editor-overlay">
            <Icon name="error" />
            <div className="editor-error-text">{shown.text}</div>
            <div className="editor-error-path">{relative}</div>
          </div>
        ) : null}
      </div>
    </div>
  );
}


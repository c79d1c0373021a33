// One reviewed file: its picture as it is now, or its text in a unified merge view against the text
// before the agent, where each changed block is accepted or rejected and the result saved.
import { getChunks, goToNextChunk, goToPreviousChunk, unifiedMergeView } from "@codemirror/merge";
import type { Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { useCallback, useEffect, useRef, useState } from "react";

import { isRasterImage } from "../../base/fileIcon";
import { blocksSettled, rebuildFileState, reviewEntryKey, type RebuiltState, type ReviewFile } from "../../base/review";
import { fsReadFile } from "../../bridge/fs";
import { diskPicture, ImageDiff } from "../diff";
import { EDITOR_PHRASES, editorState, loadEditorCore, sendToChat, setSaveHandler, tabs } from "../editor";
import { FileGlyph } from "../explorer";
import { FileName, Icon, IconButton, Spinner } from "../widgets";
import { saveDeps } from "./instance";
import { nameParts } from "./names";
import { saveReviewFile } from "./saveFile";
import { REVIEW_TEXTS } from "./texts";

export interface ReviewFilePaneProps {
  file: ReviewFile;
  /** The path as the list shows it: relative to the project, absolute outside it. */
  relative: string;
  reviewed: boolean;
  onReviewed(reviewed: boolean): void;
  /** The text written for the entry, against its text before the agent, so the session's counts follow it. */
  onSaved(file: ReviewFile, before: string, text: string): void;
}


const plural = (count: number, word: string) => `${word}${count === 1 ? "" : "s"}`;

type Rebuilt = { kind: "loading" } | { kind: "none" } | { kind: "ready"; state: RebuiltState };

// Each block's buttons on a row of their own above its removed lines, so they cover none of its text.
const blockButtonsTheme = EditorView.theme({
  ".cm-deletedChunk .cm-chunkButtons": { position: "static", display: "flex", justifyContent: "flex-end", padding: "2px 4px" },
});

export default function ReviewFilePane({ file, relative, reviewed, onReviewed, onSaved }: ReviewFilePaneProps) {
  const picture = isRasterImage(file.abs);
  const { name, folder } = nameParts(relative);
  const [rebuilt, setRebuilt] = useState<Rebuilt>({ kind: "loading" });
  const [nonce, setNonce] = useState(0);
  const [pending, setPending] = useState(0);
  const [dirty, setDirty] = useState(false);
  const [pictureUrl, setPictureUrl] = useState<string | null | undefined>(undefined);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const saved = useRef<Text | null>(null);
  const current = useRef<{ file: ReviewFile; state: RebuiltState } | null>(null);
  const key = reviewEntryKey(file);
  // Whether this editor showed any block: a file whose blocks were all accepted, or rejected and saved,
  // is reviewed.
  const hadBlocks = useRef(false);

  useEffect(() => {
    if (!picture) return;
    let live = true;
    setPictureUrl(undefined);
    void diskPicture(file.abs, file.abs).then((url) => live && setPictureUrl(url));
    return () => {
      live = false;
    };
  }, [picture, key, file.abs]);

  useEffect(() => {
    if (picture) return;
    let live = true;
    setRebuilt({ kind: "loading" });
    void rebuildFileState(file, { readFile: fsReadFile }).then((state) => {
      if (live) setRebuilt(state ? { kind: "ready", state } : { kind: "none" });
    });
    return () => {
      live = false;
    };
    // The entry's content decides, not the object a reload makes anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [picture, key, nonce]);

  const save = useCallback(async () => {
    const v = view.current;
    const at = current.current;
    // Ctrl+S with nothing changed since the last save writes nothing, as the disabled button does.
    if (!v || !at || (saved.current !== null && v.state.doc.eq(saved.current))) return;
    const text = v.state.doc;
    const outcome = await saveReviewFile(saveDeps, at.file, at.state, text.toString());
    if (outcome.kind === "saved") {
      at.state = { ...at.state, mtime: outcome.mtime, exists: true };
      saved.current = text;
      onSaved(at.file, at.state.before, text.toString());
      if (view.current === v) setDirty(!v.state.doc.eq(text));
    } else if (outcome.kind === "deleted" || outcome.kind === "stale") {
      setNonce((n) => n + 1);
    }
  }, []);

  useEffect(() => {
    if (rebuilt.kind !== "ready" || !host.current) return;
    const state = rebuilt.state;
    current.current = { file, state };
    let live = true;
    let built: EditorView | null = null;
    hadBlocks.current = false;
    const recount = (v: EditorView) => {
      const left = getChunks(v.state)?.chunks.length ?? 0;
      if (left > 0) hadBlocks.current = true;
      setPending(left);
      setDirty(saved.current !== null && !v.state.doc.eq(saved.current));
    };
    void loadEditorCore().then(async (core) => {
      const language = (await core.languageFor(file.abs)?.load()) ?? null;
      if (!live || !host.current) return;
      built = new EditorView({
        parent: host.current,
        doc: state.after,
        extensions: [
          core.diffEditorExtensions({ editable: true, language }),
          unifiedMergeView({
            original: state.before,
            mergeControls: true,
            highlightChanges: true,
            gutter: true,
            syntaxHighlightDeletions: true,
            collapseUnchanged: { margin: 4, minSize: 8 },
          }),
          blockButtonsTheme,
          EditorView.lineWrapping,
          EditorView.updateListener.of((update) => {
            if (update.docChanged || update.transactions.length > 0) recount(update.view);
          }),
        ],
      });
      // Ctrl+S saves the pane whose editor had the focus last, until a file editor takes it.
      built.contentDOM.addEventListener("focus", () => setSaveHandler(save));
      saved.current = built.state.doc;
      view.current = built;
      recount(built);
    });
    return () => {
      live = false;
      if (built) {
        if (view.current === built) view.current = null;
        built.destroy();
      }
    };
    // The view is rebuilt with each rebuilt state; the entry itself is read from `current` when saving.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rebuilt]);

  useEffect(() => {
    if (blocksSettled(hadBlocks.current, pending, dirty) && !reviewed) onReviewed(true);
    // Only a change of what is left decides; a mark taken back by hand stays taken back.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pending, dirty]);

  // The registration goes with the pane, and when a file editor takes the focus.
  useEffect(() => {
    const stop = editorState.subscribe((s, before) => {
      if (s.active !== before.active && s.active) setSaveHandler(null);
    });
    return () => {
      stop();
      setSaveHandler(null);
    };
  }, []);

  const move = (next: boolean) => {
    const v = view.current;
    if (!v) return;
    (next ? goToNextChunk : goToPreviousChunk)(v);
    v.focus();
  };
  const rejectAll = () => {
    const v = view.current;
    if (!v || rebuilt.kind !== "ready") return;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: rebuilt.state.before } });
  };

  const toolbar = (
    <div className="review-file-toolbar">
      <FileGlyph name={file.abs} />
      <span className="review-file-name"><FileName text={name} /></span>
      {folder ? <span className="review-file-dir"><FileName text={folder} /></span> : null}
      {rebuilt.kind === "ready" && !rebuilt.state.exact ? <span className="warn-pill" title={REVIEW_TEXTS.approxTitle}>{REVIEW_TEXTS.approx}</span> : null}
      <span className="spacer" />
      {!picture ? (
        <>
          <span className="review-pending">{`${pending}${plural(pending, REVIEW_TEXTS.change)}${plural(pending, REVIEW_TEXTS.pending)}`}</span>
          <IconButton icon="arrow-up" title={REVIEW_TEXTS.previousChange} onClick={() => move(false)} />
          <IconButton icon="arrow-down" title={REVIEW_TEXTS.nextChange} onClick={() => move(true)} />
        </>
      ) : null}
      {/* One group, so a narrow pane wraps it whole: the buttons stay put while the count's text changes. */}
      <span className="review-file-actions">
        <button type="button" className="button review-ask" onClick={() => sendToChat({ kind: "file", path: file.abs }, REVIEW_TEXTS.askPrompt(file.rel))}>
          <Icon name="comment-discussion" />{REVIEW_TEXTS.ask}
        </button>
        <button type="button" className="button review-open" onClick={() => tabs.openFile(file.abs)}>
          <Icon name="go-to-file" />{REVIEW_TEXTS.open}
        </button>
        {!picture ? (
          <>
            <button type="button" className="button review-reject-all" disabled={rebuilt.kind !== "ready"} onClick={rejectAll}>
              <Icon name="discard" />{REVIEW_TEXTS.rejectAll}
            </button>
            <button type="button" className={dirty ? "button primary review-save" : "button review-save"} disabled={!dirty} onClick={() => void save()}>
              <Icon name="save" />{REVIEW_TEXTS.save}
            </button>
          </>
        ) : null}
        <button type="button" className={reviewed ? "button review-toggle success" : "button review-toggle"} title={REVIEW_TEXTS.markTitle} onClick={() => onReviewed(!reviewed)}>
          <Icon name={reviewed ? "pass-filled" : "circle-large-outline"} /> {reviewed ? REVIEW_TEXTS.reviewed : REVIEW_TEXTS.approve}
        </button>
      </span>
    </div>
  );

  if (picture) {
    return (
      <div className="review-file">
        {pictureUrl === undefined ? (
          <>{toolbar}<div className="review-pane-wait"><Spinner size={20} /></div></>
        ) : (
          <ImageDiff path={relative} before={null} after={pictureUrl} labelA={REVIEW_TEXTS.pictureBefore} labelB={REVIEW_TEXTS.pictureNow}
            noteA={REVIEW_TEXTS.pictureNoBefore} noteB={REVIEW_TEXTS.pictureMissing} header={toolbar} />
        )}
      </div>
    );
  }
  return (
    <div className="review-file">
      {toolbar}
      <div className="review-hint">
        {REVIEW_TEXTS.hintStart}<b>{EDITOR_PHRASES.Accept}</b> / <b>{EDITOR_PHRASES.Reject}</b>{REVIEW_TEXTS.hintEnd}
      </div>
      <div className="review-file-body">
        <div className="merge-host unified" ref={host} />
        {rebuilt.kind === "loading" ? <div className="review-pane-wait"><Spinner size={20} /></div> : null}
        {rebuilt.kind === "none" ? <div className="review-pane-wait review-no-rebuild">{REVIEW_TEXTS.noRebuild}</div> : null}
      </div>
    </div>
  );
}

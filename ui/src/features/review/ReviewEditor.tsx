// The review tab of one session: the side list of changed files with their marks, and the selected file's pane.
import { lazy, Suspense, useEffect } from "react";
import { useStore } from "zustand";

import { visibleName } from "../../base/fileName";
import { relativePath } from "../../base/path";
import type { ReviewFile } from "../../base/review";
import { sessionStatusType, useAgent } from "../agent";
import { FileGlyph } from "../explorer";
import { useProject } from "../project";
import { EmptyState, FileName, Icon, Spinner } from "../widgets";
import type { ReviewApi } from "./reviewStore";
import { nameParts, statusLetter } from "./names";
import { REVIEW_TEXTS } from "./texts";

// The pane brings CodeMirror's merge view, fetched with the first file shown.
const ReviewFilePane = lazy(() => import("./ReviewFilePane"));

const LETTER_CLASS = { A: "added", D: "deleted", M: "modified" } as const;

function FileRow({ file, relative, selected, reviewed, onSelect }: { file: ReviewFile; relative: string; selected: boolean; reviewed: boolean; onSelect: () => void }) {
  const { name, folder } = nameParts(relative);
  const letter = statusLetter(file);
  const classes = ["review-file-row", selected ? "selected" : "", reviewed ? "reviewed" : ""].filter(Boolean).join(" ");
  return (
    <button type="button" className={classes} title={visibleName(relative)} onClick={onSelect}>
      <Icon name={reviewed ? "pass-filled" : "circle-large-outline"} className="review-check" />
      <FileGlyph name={file.abs} />
      <span className="review-row-name"><FileName text={name} /></span>
      {folder ? <i className="review-row-dir"><FileName text={folder} /></i> : null}
      <span className={`review-status ${LETTER_CLASS[letter]}`}>{letter}</span>
    </button>
  );
}

export function ReviewEditor({ sessionId, api }: { sessionId: string; api: ReviewApi }) {
  useEffect(() => api.open(sessionId), [api, sessionId]);
  const state = useStore(api.store, (s) => s.sessions[sessionId]);
  const root = useProject((s) => s.root);
  const title = useAgent((s) => s.sessions.find((x) => x.id === sessionId)?.title);
  const busy = useAgent((s) => sessionStatusType(s, sessionId) === "busy");
  const connected = useAgent((s) => s.connected);
  const files = state?.files ?? null;

  if (state?.error || (files === null && !connected)) {
    return (
      <div className="review-editor review-empty">
        <EmptyState icon="debug-disconnect" title={REVIEW_TEXTS.readFailed} body={connected ? state?.error : REVIEW_TEXTS.waiting}
          action={<button type="button" className="button" onClick={() => void api.load(sessionId)}>{REVIEW_TEXTS.retry}</button>} />
      </div>
    );
  }
  if (files === null) return <div className="review-editor review-empty"><Spinner size={20} /></div>;
  if (files.length === 0) {
    return (
      <div className="review-editor review-empty">
        {state!.committed > 0
          ? <EmptyState icon="git-commit" title={REVIEW_TEXTS.allCommitted} body={REVIEW_TEXTS.allCommittedBody} />
          : <EmptyState icon="diff-multiple" title={REVIEW_TEXTS.noChanges} body={REVIEW_TEXTS.noChangesBody} />}
      </div>
    );
  }
  const relativeOf = (file: ReviewFile) => (root ? relativePath(root, file.abs) : file.rel);
  const reviewedCount = files.filter((f) => state!.marks[f.rel]).length;
  const selected = files.find((f) => f.rel === state!.selected) ?? null;
  return (
    <div className="review-editor">
      <div className="review-sidebar">
        <div className="review-session"><Icon name="hubot" /> <span>{title || REVIEW_TEXTS.session}</span></div>
        <div className="review-progress"><div className="review-progress-fill" style={{ width: `${(reviewedCount / files.length) * 100}%` }} /></div>
        <div className="review-progress-label">
          {`${reviewedCount}/${files.length}${REVIEW_TEXTS.reviewedCount}`}
          {busy ? <span className="review-live"><Spinner size={10} />{REVIEW_TEXTS.stillWorking}</span> : null}
        </div>
        <div className="review-files">
          {files.map((f) => (
            <FileRow key={f.rel} file={f} relative={relativeOf(f)} selected={f === selected} reviewed={!!state!.marks[f.rel]}
              onSelect={() => api.select(sessionId, f.rel)} />
          ))}
        </div>
      </div>
      <div className="review-main">
        {selected ? (
          <Suspense fallback={<div className="review-pane-wait"><Spinner size={20} /></div>}>
            <ReviewFilePane key={selected.abs} file={selected} relative={relativeOf(selected)} reviewed={!!state!.marks[selected.rel]}
              onReviewed={(flag) => api.setReviewed(sessionId, selected.rel, flag)}
              onSaved={(file, before, text) => api.settle(sessionId, file, before, text)} />
          </Suspense>
        ) : (
          <EmptyState icon="diff" title={REVIEW_TEXTS.pickFile} />
        )}
      </div>
    </div>
  );
}

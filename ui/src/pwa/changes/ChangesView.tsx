import "../session/session.css";
import "./changes.css";

import { useEffect, useMemo, useRef, useState, type ReactElement } from "react";

import { errorText } from "../../base/errors";
import { FileName } from "../../common/widgets/FileName";
import { useRowWindow } from "../../common/widgets/rowWindow";
import type { Session } from "../../common/agent/types";
import { baseName } from "../../base/path";
import { isRecord } from "../../base/record";
import type { ReviewMessage } from "../../base/review";
import type { PhoneApi } from "../api";
import { subscribeHub, subscribeResync } from "../events";
import { ocPath } from "../shell";
import { base64Size, fileDiff, sessionChanges, sizeText, totalsOf, type ChangedFile, type ViewRow } from "./changes";
import { CHANGES_TEXTS as T } from "./texts";

export interface ChangesViewProps {
  api: PhoneApi;
  directory: string;
  sessionId: string;
  /** The file shown, as `ChangedFile.rel`; null shows the list. */
  file: string | null;
  onFile(rel: string | null): void;
  onBack(): void;
}

/** Row height in px: the diff's rows are all this high, so only those in view are drawn. */
export const ROW_PX = 20;

interface Loaded {
  files: ChangedFile[];
  title: string;
}

function readChanges(api: PhoneApi, directory: string, sessionId: string): Promise<Loaded> {
  const session = (rest = "") => ocPath(`/session/${encodeURIComponent(sessionId)}${rest}`, directory);
  return Promise.all([
    api.json<unknown>(session("/message")),
    // Newer opencode answers the whole session's diff here; this one answers [], and a refusal says nothing more.
    api.json<unknown>(session("/diff")).catch(() => []),
    api.json<Session>(session()).catch(() => null),
  ]).then(([messages, diff, meta]) => ({
    files: sessionChanges(diff, Array.isArray(messages) ? (messages as ReviewMessage[]) : [], directory),
    title: isRecord(meta) && typeof meta.title === "string" ? meta.title : "",
  }));
}

// Read when opened, and again when a turn of this session ends (its summary lands then) or the link came back.
function useChanges(api: PhoneApi, directory: string, sessionId: string) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  useEffect(() => {
    let live = true;
    let running = false;
    let again = false;
    const read = async () => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      do {
        again = false;
        try {
          const next = await readChanges(api, directory, sessionId);
          if (live) {
            setLoaded(next);
            setError(null);
          }
        } catch (failure) {
          if (live) setError(errorText(failure));
        }
      } while (again && live);
      running = false;
    };
    void read();
    const offEvents = subscribeHub((event) => {
      const data = event.data as { type?: unknown; properties?: Record<string, unknown> } | null;
      const properties = isRecord(data?.properties) ? data.properties : {};
      const info = isRecord(properties.info) ? properties.info : {};
      if (data?.type === "session.idle" && properties.sessionID === sessionId) void read();
      else if (data?.type === "message.updated" && info.sessionID === sessionId && info.role === "user") void read();
    });
    const offResync = subscribeResync(() => void read());
    return () => {
      live = false;
      offEvents();
      offResync();
    };
  }, [api, directory, sessionId, reload]);
  return { loaded, error, retry: () => setReload((n) => n + 1) };
}

function Counts({ additions, deletions }: { additions: number; deletions: number }) {
  return (
    <span className="pwa-counts">
      <span className="pwa-count-add">+{additions}</span> <span className="pwa-count-del">−{deletions}</span>
    </span>
  );
}

// The session list's edge colours: green for a new file, blue for a changed one, red for a removed one.
const TONE: Record<ChangedFile["status"], string> = { added: "pwa-state-done", modified: "pwa-state-busy", deleted: "pwa-state-failed" };

function FileList({ files, onFile }: { files: ChangedFile[]; onFile(rel: string): void }) {
  const totals = totalsOf(files);
  return (
    <>
      <p className="pwa-changes-total">
        <span>{T.files(totals.files)}</span> · <Counts additions={totals.additions} deletions={totals.deletions} />
      </p>
      <ul className="pwa-rows">
        {files.map((file) => {
          const name = baseName(file.rel) || file.rel;
          const folder = file.rel.length > name.length ? file.rel.slice(0, file.rel.length - name.length - 1) : "";
          return (
            <li key={file.rel}>
              <button type="button" className={`pwa-row pwa-changes-file ${TONE[file.status]}`} data-file={file.rel} onClick={() => onFile(file.rel)}>
                <span className="pwa-changes-name">
                  <strong><FileName text={name} /></strong>
                  {folder && <small><FileName text={folder} /></small>}
                </span>
                <span className="pwa-changes-meta">
                  <span className="pwa-changes-status">{T.status[file.status]}</span>
                  <Counts additions={file.additions} deletions={file.deletions} />
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </>
  );
}

const MARK: Record<ViewRow["kind"], string> = { add: "+", del: "−", context: " ", hunk: "", turn: "" };

function Row({ row, top }: { row: ViewRow; top: number }) {
  const style = { top };
  if (row.kind === "hunk" || row.kind === "turn")
    return <div className={`pwa-diff-row pwa-diff-${row.kind}`} style={style}>{row.text}</div>;
  const line = row.kind === "del" ? row.old : row.new;
  return (
    <div className={`pwa-diff-row pwa-diff-${row.kind}`} style={style}>
      <span className="pwa-diff-num">{line ?? ""}</span>
      <span className="pwa-diff-mark">{MARK[row.kind]}</span>
      <span className="pwa-diff-text"><FileName text={row.text} /></span>
      {row.cut > 0 && <span className="pwa-diff-cut">{T.cut(row.cut)}</span>}
    </div>
  );
}

/** The file's rows in a box of their own that scrolls both ways; only the rows in view are drawn. */
export function DiffBox({ rows, columns }: { rows: ViewRow[]; columns: number }) {
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const { first, last } = useRowWindow(scroller, body, rows.length, ROW_PX);
  const drawn: ReactElement[] = [];
  for (let i = first; i < last; i++) drawn.push(<Row key={i} row={rows[i]!} top={i * ROW_PX} />);
  return (
    <div className="pwa-diff" ref={scroller} role="region" aria-label="Diff del archivo" tabIndex={0}>
      {/* The widest line sets the width, so it does not change as rows come and go. */}
      <div className="pwa-diff-body" ref={body} style={{ height: rows.length * ROW_PX, minWidth: `calc(${columns}ch + 6.5em)` }}>
        {drawn}
      </div>
    </div>
  );
}

// A file opencode kept no text diff of: its content says whether it is binary, and its size.
function WithoutDiff({ api, directory, file }: { api: PhoneApi; directory: string; file: ChangedFile }) {
  const [text, setText] = useState<string>(file.status === "deleted" ? T.gone : T.measuring);
  useEffect(() => {
    if (file.status === "deleted") return;
    let live = true;
    api.json<unknown>(ocPath(`/file/content?path=${encodeURIComponent(file.rel)}`, directory)).then(
      (answer) => {
        if (!live) return;
        const content = isRecord(answer) && typeof answer.content === "string" ? answer.content : null;
        if (isRecord(answer) && answer.type === "binary" && content !== null) setText(T.binary(sizeText(base64Size(content))));
        else if (content === "") setText(T.empty);
        else setText(T.noDiff(content === null ? null : sizeText(new TextEncoder().encode(content).length)));
      },
      () => live && setText(T.noDiff(null)),
    );
    return () => {
      live = false;
    };
    // A reading of the list again makes new records of the same file: its name and state are what count.
  }, [api, directory, file.rel, file.status]);
  return <p className="pwa-changes-note" role="status">{text}</p>;
}

function FileView({ api, directory, file }: { api: PhoneApi; directory: string; file: ChangedFile }) {
  const diff = useMemo(() => fileDiff(file), [file]);
  return (
    <div className="pwa-changes-one">
      <div className="pwa-changes-head">
        <span className="pwa-changes-status">{T.status[file.status]}</span>
        <Counts additions={file.additions} deletions={file.deletions} />
      </div>
      {diff.kind === "binary" && <p className="pwa-changes-note" role="status">{T.binary(null)}</p>}
      {diff.kind === "none" && <WithoutDiff api={api} directory={directory} file={file} />}
      {diff.kind === "text" && (
        <>
          {diff.huge && <p className="pwa-changes-note" role="status">{T.huge(diff.lines, sizeText(diff.bytes))}</p>}
          <DiffBox rows={diff.rows} columns={diff.columns} />
        </>
      )}
    </div>
  );
}

export default function ChangesView({ api, directory, sessionId, file, onFile, onBack }: ChangesViewProps) {
  const { loaded, error, retry } = useChanges(api, directory, sessionId);
  const shown = file === null ? null : loaded?.files.find((f) => f.rel === file) ?? null;
  const heading = shown ? shown.rel : T.title;
  return (
    <section className="pwa-session pwa-changes" aria-label={T.title}>
      <header className="pwa-session-head">
        <button type="button" className="pwa-back" onClick={file === null ? onBack : () => onFile(null)} aria-label={T.back}>
          ‹
        </button>
        <div className="pwa-session-title">
          <h1>{shown ? <FileName text={baseName(heading) || heading} /> : T.title}</h1>
          <small><FileName text={shown ? heading : loaded?.title || baseName(directory) || directory} /></small>
        </div>
      </header>
      <div className={file === null ? "pwa-changes-list" : "pwa-changes-file-pane"}>
        {error && (
          <div className="pwa-card">
            <p className="pwa-note pwa-note-error" role="alert">{error}</p>
            <button type="button" onClick={retry}>{T.retry}</button>
          </div>
        )}
        {!loaded && !error && <p className="pwa-empty">{T.reading}</p>}
        {loaded && file === null && loaded.files.length === 0 && <p className="pwa-empty">{T.none}</p>}
        {loaded && file === null && loaded.files.length > 0 && <FileList files={loaded.files} onFile={onFile} />}
        {loaded && file !== null && !shown && <p className="pwa-empty">{T.notListed}</p>}
        {shown && <FileView api={api} directory={directory} file={shown} />}
      </div>
    </section>
  );
}

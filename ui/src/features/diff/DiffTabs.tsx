// The editor tabs of kinds diff (a file of a repository: index against HEAD, or the working tree against
// the index) and commitFile (a file in a commit against the commit's parent).
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { fileIcon, isRasterImage } from "../../base/fileIcon";
import { visibleName } from "../../base/fileName";
import { joinPath, pathKey } from "../../base/path";
import { bufferForm, readLineBreaks, writeLineBreaks, type Eol } from "../../base/textFile";
import { errorText } from "../../bridge";
import { fsReadFile, fsWriteFile } from "../../bridge/fs";
import { gitApplyPatch, gitDiscard, gitStage, gitUnstage, type StatusEntry } from "../../bridge/git";
import { buffers, tabs, type Tab } from "../editor";
import { gitStore, isUntracked, refreshRepo, runGitAction } from "../git";
import { confirmAction, FileName, Icon, notify, Spinner } from "../widgets";
import { formOf, hunkPatch, type Hunk, type SideForm } from "./hunks";
import { ImageDiff } from "./ImageDiff";
import { diskPicture, gitPicture, gitText } from "./sources";

const DiffEditor = lazy(() => import("./DiffEditor"));

export const NO_BEFORE = "Sin versión anterior (archivo nuevo)";
export const NO_AFTER = "Sin versión nueva (archivo eliminado)";

export type Sides =
  | { kind: "text"; oldText: string; newText: string; editable: boolean; formA: SideForm; formB: SideForm; unsaved: boolean }
  | { kind: "image"; before: string | null; after: string | null }
  | { kind: "error"; text: string };

type DiffInput = Extract<Tab["input"], { kind: "diff" }>;
type CommitFileInput = Extract<Tab["input"], { kind: "commitFile" }>;

const LF: SideForm = { eol: "\n", bom: false };

export async function loadDiffSides({ repo, path, staged }: DiffInput, entry: StatusEntry | null): Promise<Sides> {
  const full = joinPath(repo, path);
  const untracked = entry !== null && isUntracked(entry);
  const deleted = entry?.y === "D";
  // Staged as new or as deleted: HEAD or the index has no version to ask git for.
  const stagedNew = entry?.x === "A";
  const stagedGone = entry?.x === "D";
  if (isRasterImage(path)) {
    const [before, after] = await Promise.all(staged
      ? [stagedNew ? null : gitPicture(repo, "HEAD", path), stagedGone ? null : gitPicture(repo, "", path)]
      : [untracked ? null : gitPicture(repo, "", path), deleted ? null : diskPicture(full, path)]);
    return { kind: "image", before, after };
  }
  if (staged) {
    const [head, index] = await Promise.all([stagedNew ? "" : gitText(repo, "HEAD", path), stagedGone ? "" : gitText(repo, "", path)]);
    return { kind: "text", oldText: bufferForm(head), newText: bufferForm(index), editable: false, formA: formOf(head), formB: formOf(index), unsaved: false };
  }
  const dirty = buffers.isDirty(full);
  // The disk first: a file neither in the status nor on disk is in no index either (an untracked file just
  // discarded), and git is not asked for it.
  let read: Awaited<ReturnType<typeof fsReadFile>> | null = null;
  let unread: string | null = null;
  if (!deleted && !dirty) {
    try {
      read = await fsReadFile(full);
    } catch (failure) {
      unread = errorText(failure);
    }
  }
  if (unread !== null && entry === null) return { kind: "error", text: unread };
  // The working text comes without its byte-order mark, so the index loses its own the same way.
  const index = untracked ? "" : await gitText(repo, "", path);
  const base = { kind: "text" as const, oldText: bufferForm(index), formA: formOf(index) };
  if (deleted) return { ...base, newText: "", editable: false, formB: LF, unsaved: false };
  if (dirty) {
    const meta = buffers.store.getState().meta[pathKey(full)];
    return { ...base, newText: buffers.bufferText(full) ?? "", editable: false, formB: { eol: meta?.eol ?? "\n", bom: meta?.bom ?? false }, unsaved: true };
  }
  if (read === null) return { kind: "error", text: unread ?? "" };
  const { text, eol } = readLineBreaks(read.content);
  return { ...base, newText: text, editable: true, formB: { eol, bom: read.bom }, unsaved: false };
}

export async function saveWorkingFile(full: string, text: string, eol: Eol, bom: boolean): Promise<boolean> {
  try {
    await fsWriteFile(full, writeLineBreaks(text, eol), bom);
  } catch (failure) {
    notify.error("No se pudo guardar", errorText(failure));
    return false;
  }
  await buffers.reloadBuffer(full);
  notify.success("Guardado");
  return true;
}

export async function stageHunk(repo: string, path: string, hunk: Hunk, formA: SideForm, formB: SideForm): Promise<void> {
  try {
    await gitApplyPatch(repo, hunkPatch(path, hunk, formA, formB), true, false);
    notify.success("Hunk agregado al stage");
  } catch (failure) {
    notify.error("No se pudo pasar el hunk al stage", errorText(failure));
  }
  await refreshRepo(repo);
}

// The input's answer, kept with the input it answers: a late answer for another input is dropped.
function useLoaded<T>(key: string, load: () => Promise<T>, triggers: readonly unknown[]): T | null {
  const [loaded, setLoaded] = useState<{ key: string; value: T } | null>(null);
  useEffect(() => {
    let live = true;
    void load().then((value) => live && setLoaded({ key, value }));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, ...triggers]);
  return loaded?.key === key ? loaded.value : null;
}

function Centered({ children }: { children: ReactNode }) {
  return <div className="diff-editor"><div className="diff-editor-overlay">{children}</div></div>;
}

function FileTitle({ path }: { path: string }) {
  const icon = fileIcon(path);
  return (
    <>
      <i className={`codicon codicon-${icon.icon} file-icon`} style={{ color: icon.color }} aria-hidden="true" />
      <span className="diff-title" title={visibleName(path)}><FileName text={path} /></span>
    </>
  );
}

function HeaderButton({ icon, label, onClick, danger }: { icon: string; label: string; onClick: () => void; danger?: boolean }) {
  return (
    <button type="button" className={`button diff-header-button${danger ? " danger" : ""}`} onClick={onClick}>
      <Icon name={icon} /> {label}
    </button>
  );
}

function sidesView(path: string, sides: Sides | null, header: ReactNode, labels: [string, string], text: (s: Extract<Sides, { kind: "text" }>) => ReactNode) {
  if (!sides) return <Centered><Spinner size={20} /></Centered>;
  if (sides.kind === "error") return <Centered><Icon name="error" /><div className="diff-error-text">{sides.text}</div></Centered>;
  if (sides.kind === "image") {
    return <ImageDiff path={path} before={sides.before} after={sides.after} labelA={labels[0]} labelB={labels[1]} noteA={NO_BEFORE} noteB={NO_AFTER} header={header} />;
  }
  return <Suspense fallback={<Centered><Spinner size={20} /></Centered>}>{text(sides)}</Suspense>;
}

export function DiffTab({ tab }: { tab: Tab; groupId: string }) {
  const input = tab.input as DiffInput;
  const { repo, path, staged } = input;
  const full = joinPath(repo, path);
  const revision = useStore(gitStore, (s) => s.revision);
  const entry = useStore(gitStore, (s) => s.byRepo[pathKey(repo)]?.status?.entries.find((e) => e.path === path) ?? null);
  const entryKey = entry ? `${entry.x}${entry.y}${entry.orig ?? ""}` : "";
  const sides = useLoaded(tab.id, () => loadDiffSides(input, gitStore.getState().byRepo[pathKey(repo)]?.status?.entries.find((e) => e.path === path) ?? null), [revision, entryKey]);

  const discard = async () => {
    if (!(await confirmAction("Descartar cambios", `Se pierden todos los cambios sin stage de ${visibleName(path)}.`, "Descartar", true))) return;
    const untracked = entry !== null && isUntracked(entry);
    const done = await runGitAction("No se pudieron descartar los cambios", () => gitDiscard(repo, untracked ? [] : [path], untracked ? [path] : []).then(() => true));
    if (!done) return;
    await buffers.reloadBuffer(full, { force: true });
    if (untracked) tabs.removeTabs((t) => t.id === tab.id);
  };

  const header = (
    <span className="diff-header">
      <FileTitle path={path} />
      <span className={`diff-kind ${staged ? "staged" : "working"}`}>{staged ? "Staged vs HEAD" : "Cambios vs index"}</span>
      <HeaderButton icon="go-to-file" label="Abrir archivo" onClick={() => tabs.openTab({ kind: "file", path: full })} />
      {staged ? (
        <HeaderButton icon="remove" label="Sacar del stage" onClick={() => void runGitAction("No se pudo sacar del stage", () => gitUnstage(repo, [path]))} />
      ) : (
        <>
          <HeaderButton icon="add" label="Stage del archivo" onClick={() => void runGitAction("No se pudo pasar al stage", () => gitStage(repo, [path]))} />
          <HeaderButton icon="discard" label="Descartar" danger onClick={() => void discard()} />
        </>
      )}
    </span>
  );
  const labels: [string, string] = staged ? ["HEAD", "Stage"] : ["Index (stage)", "Working tree"];
  return sidesView(path, sides, header, labels, (s) => (
    <DiffEditor path={path} oldText={s.oldText} newText={s.newText} editable={s.editable} header={header} labelA={labels[0]} labelB={labels[1]}
      onSave={s.editable ? (text) => saveWorkingFile(full, text, s.formB.eol, s.formB.bom) : undefined}
      onStageHunk={staged ? undefined : (hunk) => void stageHunk(repo, path, hunk, s.formA, s.formB)}
      stageBlocked={s.unsaved} />
  ));
}

export async function loadCommitFileSides({ repo, hash, parent, path, orig, status }: CommitFileInput): Promise<Sides> {
  const old = orig ?? path;
  // The version that does not exist is not asked of git, whose refusal would show as a failed run.
  const before = parent !== "" && status !== "A";
  const after = status !== "D";
  if (isRasterImage(path)) {
    const [a, b] = await Promise.all([before ? gitPicture(repo, parent, old) : null, after ? gitPicture(repo, hash, path) : null]);
    return { kind: "image", before: a, after: b };
  }
  const [a, b] = await Promise.all([before ? gitText(repo, parent, old) : "", after ? gitText(repo, hash, path) : ""]);
  return { kind: "text", oldText: bufferForm(a), newText: bufferForm(b), editable: false, formA: formOf(a), formB: formOf(b), unsaved: false };
}

export const commitFileLabels = ({ hash, parent, orig }: Pick<CommitFileInput, "hash" | "parent" | "orig">): [string, string] =>
  [parent.slice(0, 7) + (orig ? ` · ${orig}` : ""), hash.slice(0, 7)];

export function CommitFileTab({ tab }: { tab: Tab; groupId: string }) {
  const input = tab.input as CommitFileInput;
  const sides = useLoaded(`${tab.id}:${input.parent}:${input.orig ?? ""}:${input.repo}`, () => loadCommitFileSides(input), []);
  const header = (
    <span className="diff-header">
      <FileTitle path={input.path} />
      <span className="diff-kind">commit {input.hash.slice(0, 7)}</span>
      <HeaderButton icon="go-to-file" label="Abrir versión actual" onClick={() => tabs.openTab({ kind: "file", path: joinPath(input.repo, input.path) })} />
    </span>
  );
  const labels = commitFileLabels(input);
  return sidesView(input.path, sides, header, labels, (s) => (
    <DiffEditor path={input.path} oldText={s.oldText} newText={s.newText} editable={false} header={header} labelA={labels[0]} labelB={labels[1]} />
  ));
}

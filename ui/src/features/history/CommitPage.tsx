// The page of one commit: its header, body and changed files, each opening its change.
import { useEffect, useState } from "react";

import { longDate, relativeTime } from "../../base/format";
import { fileIcon } from "../../base/fileIcon";
import { baseName, dirName } from "../../base/path";
import { countText } from "../../base/plural";
import { errorText } from "../../bridge";
import { gitCommitDetail, type ChangedFile, type CommitDetail } from "../../bridge/git";
import { sendToChat, tabs, type Tab } from "../editor";
import { copyToClipboard, FileName, Icon, IconButton, Spinner } from "../widgets";
import { RefBadges } from "./RefBadges";

const STATUS_TAGS: Readonly<Record<string, string>> = Object.freeze({
  A: "nuevo", M: "modificado", D: "borrado", R: "renombrado", C: "copiado", T: "tipo",
});

// From the first letter of git's status ("R100" is a rename); anything else shows as git wrote it.
export function statusTag(status: string): { label: string; letter: string } {
  const letter = status.charAt(0);
  return { label: STATUS_TAGS[letter] ?? status, letter };
}

export const filesTitle = (files: readonly ChangedFile[]) => {
  const added = files.reduce((n, f) => n + f.additions, 0);
  const removed = files.reduce((n, f) => n + f.deletions, 0);
  return `${countText(files.length, "archivo", "archivos")} +${added} −${removed}`;
};

export const explainDraft = (hash: string, subject: string) =>
  `Explicame el commit ${hash.slice(0, 10)} ("${subject}"): qué cambia, por qué y si ves riesgos.`;

function FileRow({ file, open }: { file: ChangedFile; open: () => void }) {
  const icon = fileIcon(file.path);
  const folder = file.path.includes("/") ? dirName(file.path) : "";
  const tag = statusTag(file.status);
  return (
    <button type="button" className="commit-file" onClick={open} data-path={file.path}>
      <i className={`codicon codicon-${icon.icon} file-icon`} style={{ color: icon.color }} aria-hidden="true" />
      <span className="commit-file-name"><FileName text={baseName(file.path)} /></span>
      {folder ? <span className="commit-file-folder"><FileName text={folder} /></span> : null}
      {file.orig ? <span className="commit-file-orig">← <FileName text={file.orig} /></span> : null}
      <span className="spacer" />
      <span className={`status-tag s-${tag.letter}`}>{tag.label}</span>
      <span className="commit-add">+{file.additions}</span>
      <span className="commit-del">−{file.deletions}</span>
    </button>
  );
}

export function CommitPage({ tab }: { tab: Tab; groupId: string }) {
  const { repo, hash } = tab.input as { repo: string; hash: string };
  const [shown, setShown] = useState<{ key: string; detail?: CommitDetail; error?: string } | null>(null);
  const key = `${repo}\n${hash}`;

  useEffect(() => {
    let live = true;
    gitCommitDetail(repo, hash).then(
      (detail) => live && setShown({ key, detail }),
      (failure) => live && setShown({ key, error: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [repo, hash, key]);

  const current = shown?.key === key ? shown : null;
  if (!current) return <div className="doc-page commit-page"><div className="editor-message center"><Spinner size={20} /></div></div>;
  if (current.error !== undefined || !current.detail) {
    return <div className="doc-page commit-page"><div className="editor-message center">{current.error}</div></div>;
  }
  const { commit, body, parent, files } = current.detail;
  const copy = () => void copyToClipboard(commit.hash);
  return (
    <div className="doc-page commit-page">
      <div className="doc-header">
        <div className="doc-kicker">
          <Icon name="git-commit" /> Commit <code>{commit.hash.slice(0, 10)}</code>
          <IconButton icon="copy" title="Copiar hash" onClick={copy} />
        </div>
        <h1 className="doc-title">{commit.subject}</h1>
        <div className="doc-meta">
          <span className="commit-avatar">{commit.author.charAt(0).toUpperCase()}</span>
          <strong>{commit.author}</strong>
          <span>{commit.email}</span>
          <span title={longDate(commit.time * 1000)}>{relativeTime(commit.time * 1000)}</span>
          {commit.parents.length > 1 ? <span className="pill">merge</span> : null}
          <RefBadges refs={commit.refs} />
        </div>
      </div>
      {body.trim() !== "" ? <pre className="commit-body">{body}</pre> : null}
      <div className="doc-actions">
        <button type="button" className="button" onClick={() => sendToChat(null, explainDraft(commit.hash, commit.subject))}>
          <Icon name="sparkle" /> Preguntarle al agente
        </button>
        <button type="button" className="button" onClick={() => tabs.openTab({ kind: "graph", repo })}>
          <Icon name="git-commit" /> Ver en el historial
        </button>
      </div>
      <div className="doc-section">
        <h2 className="doc-section-title">{filesTitle(files)}</h2>
        <div className="commit-files">
          {files.map((f) => (
            <FileRow key={f.path} file={f}
              open={() => tabs.openTab({ kind: "commitFile", repo, hash: commit.hash, parent, path: f.path, status: f.status, ...(f.orig ? { orig: f.orig } : {}) })} />
          ))}
        </div>
      </div>
    </div>
  );
}

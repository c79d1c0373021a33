// One pull request in an editor tab: header, actions, and the conversation, files and checks tabs.
import { useCallback, useEffect, useMemo, useState } from "react";

import { fileIcon } from "../../base/fileIcon";
import { longDate, relativeTime } from "../../base/format";
import { baseName, dirName } from "../../base/path";
import { countText } from "../../base/plural";
import { errorText } from "../../base/errors";
import { ghPrCheckout, ghPrComment, ghPrDiff, ghPrMerge, ghPrReady, ghPrReview, ghPrView } from "../../bridge/git";
import { openUrl } from "../../bridge/opener";
import { openAiReview } from "../ai";
import { MarkdownView } from "../chat";
import { DiffTable } from "../diff";
import type { Tab } from "../editor";
import { confirmAction, failedWith, FAILURE_TITLES, FileName, Icon, openMenuBelow, Spinner, withProgress } from "../widgets";
import {
  CHECK_ICONS, checkClass, checksIcon, conversation, labelColor, MERGE_METHODS, reviewWord, splitDiff, STATE_LOOK, stateWord, type PrView,
} from "./prLogic";

type PageTab = "conversation" | "files" | "checks";

const PATCH_ROWS = 1200;

const timeOf = (text: string) => {
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : 0;
};

const open = (url: string) => void openUrl(url).catch(failedWith(FAILURE_TITLES.openLink));

function Files({ diff }: { diff: string | null }) {
  const [collapsed, setCollapsed] = useState<Record<string, true>>({});
  const files = useMemo(() => (diff && !diff.startsWith("error: ") ? splitDiff(diff) : []), [diff]);
  if (diff === null) return <div className="pr-loading"><Spinner /></div>;
  if (diff.startsWith("error: ")) return <div className="view-error">{diff}</div>;
  return (
    <div className="pr-files">
      {files.map((f, i) => {
        const key = `${i}:${f.file}`;
        const shut = !!collapsed[key];
        const icon = fileIcon(f.file);
        const parent = f.file.includes("/") ? dirName(f.file) : "";
        return (
          <div key={key} className={`diff-card${shut ? " collapsed" : ""}`}>
            <button type="button" className="diff-card-head"
              onClick={() => setCollapsed((c) => {
                const next = { ...c };
                if (shut) delete next[key];
                else next[key] = true;
                return next;
              })}>
              <Icon name={shut ? "chevron-right" : "chevron-down"} />
              <i className={`codicon codicon-${icon.icon} file-icon`} style={{ color: icon.color }} aria-hidden="true" />
              <span className="diff-card-name"><FileName text={baseName(f.file)} /></span>
              {parent ? <span className="diff-card-dir"><FileName text={parent} /></span> : null}
              <span className={`status-tag ${f.status}`}>{f.status}</span>
              <span className="add">+{f.additions}</span>
              <span className="del">−{f.deletions}</span>
            </button>
            {shut ? null : <DiffTable patch={f.patch} split limit={PATCH_ROWS} />}
          </div>
        );
      })}
    </div>
  );
}

// The tab's number names the pull request every command acts on.
export function PrPage({ tab }: { tab: Tab; groupId: string }) {
  const input = tab.input as { kind: "pr"; repo: string; number: number };
  const { repo, number } = input;
  const [pr, setPr] = useState<PrView | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [page, setPage] = useState<PageTab>("conversation");
  const [diff, setDiff] = useState<string | null>(null);
  const [comment, setComment] = useState("");
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    try {
      setPr(await ghPrView<PrView>(repo, number));
      setLoadError(null);
    } catch (failure) {
      setLoadError(errorText(failure));
    }
  }, [repo, number]);
  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (page !== "files" || diff !== null) return;
    ghPrDiff(repo, number).then(setDiff, (failure) => setDiff(`error: ${errorText(failure)}`));
  }, [page, diff, repo, number]);

  // Every action: busy, a progress toast, the command, then the pull request again.
  const act = async (title: string, run: () => Promise<unknown>, done?: string) => {
    setBusy(true);
    try {
      await withProgress(title, run, done);
      await load();
    } catch {
      // the toast shows the failure; the page stays as it was
    } finally {
      setBusy(false);
    }
  };

  if (loadError && !pr) return <div className="doc-page pr-page"><div className="editor-message center">{loadError}</div></div>;
  if (!pr) return <div className="doc-page pr-page"><div className="pr-loading"><Spinner size={20} /></div></div>;

  const word = stateWord(pr);
  const look = STATE_LOOK[word] ?? STATE_LOOK.open;
  const author = pr.author?.login ?? "";
  const checks = pr.statusCheckRollup ?? [];
  const items = conversation(pr);
  const created = timeOf(pr.createdAt);
  const isOpen = pr.state.toUpperCase() === "OPEN";
  const trimmed = comment.trim();

  const merge = async (method: string) => {
    const ok = await confirmAction(`Mergear PR #${number}`, `${pr.headRefName} → ${pr.baseRefName} (${method}). Se borra la rama remota.`, "Mergear");
    if (ok) await act("Mergeando", () => ghPrMerge(repo, number, method, true), "PR mergeado");
  };
  const sendBox = async (title: string, run: () => Promise<unknown>, done: string) => {
    await act(title, run, done);
    setComment("");
  };

  return (
    <div className="doc-page pr-page">
      <div className="doc-header">
        <div className="pr-head-line">
          <span className={`pr-state-pill ${word}`}><Icon name={look.icon} /> {look.text}</span>
          <span className="pr-number">#{pr.number}</span>
          <span className="pr-flow"><code>{pr.headRefName}</code> <Icon name="arrow-right" /> <code>{pr.baseRefName}</code></span>
        </div>
        <h1 className="doc-title">{pr.title}</h1>
        <div className="doc-meta">
          <span className="pr-avatar">{(author[0] ?? "?").toUpperCase()}</span>
          <b>{author}</b>
          <span title={created ? longDate(created) : undefined}>abierto {created ? relativeTime(created) : ""}</span>
          <span className="add">+{pr.additions}</span>
          <span className="del">−{pr.deletions}</span>
          <span>{countText(pr.changedFiles, "archivo", "archivos")}</span>
          {pr.reviewDecision ? <span className={`pill review-${pr.reviewDecision.toLowerCase()}`}>{reviewWord(pr.reviewDecision)}</span> : null}
          {(pr.labels ?? []).map((label) => {
            const color = labelColor(label.color);
            return <span key={label.name} className="pill pr-label" style={color ? { borderColor: color, color } : undefined}>{label.name}</span>;
          })}
        </div>
      </div>
      <div className="doc-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void act("Checkout del PR", () => ghPrCheckout(repo, number), "Estás en la rama del PR")}>
          <Icon name="git-branch" /> Checkout
        </button>
        {pr.isDraft ? (
          <button type="button" className="button" disabled={busy} onClick={() => void act("Marcando listo", () => ghPrReady(repo, number), "PR listo para revisar")}>
            <Icon name="eye" /> Listo para revisión
          </button>
        ) : null}
        <button type="button" className="button" onClick={() => openAiReview({ kind: "aiReview", repo, scope: "pr", number, title: pr.title })}>
          <Icon name="sparkle" /> Revisar con IA
        </button>
        <button type="button" className="button" onClick={() => open(pr.url)}><Icon name="link-external" /> GitHub</button>
        {isOpen ? (
          <>
            <button type="button" className="button" disabled={busy} onClick={() => void act("Aprobando", () => ghPrReview(repo, number, "approve", ""), "PR aprobado")}>
              <Icon name="check" /> Aprobar
            </button>
            <button type="button" className="button primary" disabled={busy}
              onClick={(e) => openMenuBelow(e.currentTarget, MERGE_METHODS.map(({ method, label }) => (
                { label, icon: "git-merge", run: () => void merge(method) }
              )))}>
              <Icon name="git-merge" /> Merge <Icon name="chevron-down" />
            </button>
          </>
        ) : null}
      </div>
      <div className="pr-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={page === "conversation"} className={page === "conversation" ? "active" : ""} onClick={() => setPage("conversation")}>
          <Icon name="comment-discussion" /> Conversación <span className="pr-count">{items.length}</span>
        </button>
        <button type="button" role="tab" aria-selected={page === "files"} className={page === "files" ? "active" : ""} onClick={() => setPage("files")}>
          <Icon name="diff" /> Archivos <span className="pr-count">{pr.changedFiles}</span>
        </button>
        <button type="button" role="tab" aria-selected={page === "checks"} className={page === "checks" ? "active" : ""} onClick={() => setPage("checks")}>
          <Icon name={checks.length ? checksIcon(checks) : "pass"} spin={checks.length > 0 && checksIcon(checks) === "loading"} /> Checks <span className="pr-count">{checks.length}</span>
        </button>
      </div>
      {page === "conversation" ? (
        <div className="pr-conversation">
          <div className="pr-item opening">
            <div className="pr-item-head"><b>{author}</b> <span>{created ? relativeTime(created) : ""}</span></div>
            {pr.body?.trim() ? <MarkdownView text={pr.body} untrusted /> : <i className="pr-empty-body">Sin descripción</i>}
          </div>
          {items.map((item, i) => (
            <div key={i} className={`pr-item ${item.kind}`}>
              <div className="pr-item-head">
                <b>{item.author}</b> <span>{item.time ? relativeTime(item.time) : ""}</span>
                {item.kind === "review" && item.state ? <span className={`pill review-${item.state.toLowerCase()}`}>{reviewWord(item.state)}</span> : null}
              </div>
              {item.body.trim() ? <MarkdownView text={item.body} untrusted /> : null}
            </div>
          ))}
          <div className="pr-comment-box">
            <textarea className="input" rows={4} placeholder="Dejá un comentario (markdown)…" value={comment} onChange={(e) => setComment(e.target.value)} />
            <div className="form-row">
              <span className="spacer" />
              <button type="button" className="button" disabled={busy || trimmed === ""}
                onClick={() => void sendBox("Pidiendo cambios", () => ghPrReview(repo, number, "request-changes", comment), "Cambios pedidos")}>
                Pedir cambios
              </button>
              <button type="button" className="button primary" disabled={busy || trimmed === ""}
                onClick={() => void sendBox("Comentando", () => ghPrComment(repo, number, comment), "Comentario publicado")}>
                Comentar
              </button>
            </div>
          </div>
        </div>
      ) : null}
      {page === "files" ? <Files diff={diff} /> : null}
      {page === "checks" ? (
        <div className="pr-checks-list">
          {checks.length === 0 ? <i>Sin checks</i> : checks.map((check, i) => {
            const cls = checkClass(check);
            const url = check.detailsUrl || check.targetUrl;
            return (
              <div key={i} className={`check-row ${cls}`}>
                <Icon name={CHECK_ICONS[cls]} spin={cls === "pending"} />
                <span className="check-name">{check.name || check.context}</span>
                <span className="check-workflow">{check.workflowName}</span>
                {url ? <button type="button" className="button" onClick={() => open(url)}>Detalles</button> : null}
              </div>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

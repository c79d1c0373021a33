// The side view "Pull requests" of the active repository: gh's state, the filter and the list.
import { useCallback, useEffect, useState } from "react";
import { useStore } from "zustand";

import { shortAge } from "../../base/format";
import { LINUX_TEXTS } from "../../base/linuxTexts";
import { baseName, pathKey } from "../../base/path";
import { errorText } from "../../base/errors";
import { ghPrList, ghStatus, type GhStatus } from "../../bridge/git";
import { tabs } from "../editor";
import { gitStore } from "../git";
import { runInTerminal } from "../terminal";
import { EmptyState, FileName, Icon, IconButton, Segmented, Spinner } from "../widgets";
import { isMine, rowIcon, type PrFilter, type PullRequest } from "./prLogic";

const FILTERS: { value: PrFilter; label: string }[] = [
  { value: "open", label: "Abiertos" },
  { value: "merged", label: "Mergeados" },
  { value: "closed", label: "Cerrados" },
  { value: "all", label: "Todos" },
];

const ROW_CHECK_ICONS: Record<string, string> = { success: "pass-filled", failure: "error", pending: "loading" };

/** The current branch of a repository the git store knows, null when detached or unknown. */
export function useCurrentBranch(repo: string | null): string | null {
  return useStore(gitStore, (s) => {
    const status = repo ? s.byRepo[pathKey(repo)]?.status : null;
    return status && !status.detached ? status.branch : null;
  });
}

const openCreate = (repo: string) => tabs.openTab({ kind: "prCreate", repo });

function Row({ pr, repo, mine }: { pr: PullRequest; repo: string; mine: boolean }) {
  const updated = Date.parse(pr.updatedAt);
  return (
    <button type="button" className={`pr-row${mine ? " current" : ""}`} data-pr-number={pr.number}
      onClick={() => tabs.openTab({ kind: "pr", repo, number: pr.number })}>
      <Icon name={rowIcon(pr)} className="pr-row-icon" />
      <span className="pr-row-main">
        <span className="pr-row-title">{pr.title}</span>
        <span className="pr-row-meta">
          #{pr.number} · {pr.author} · {Number.isFinite(updated) ? shortAge(updated) : ""}
          {mine ? <span className="pill pr-mine">tu rama</span> : null}
        </span>
      </span>
      {pr.checks ? <Icon name={ROW_CHECK_ICONS[pr.checks] ?? "loading"} spin={pr.checks === "pending"} className={`pr-checks ${pr.checks}`} /> : null}
      {pr.reviewDecision === "APPROVED" ? <Icon name="check" title="Aprobado" className="pr-approved" /> : null}
    </button>
  );
}

export function PrsView() {
  const repo = useStore(gitStore, (s) => s.activeRepo);
  const branch = useCurrentBranch(repo);
  const [status, setStatus] = useState<GhStatus | null>(null);
  const [filter, setFilter] = useState<PrFilter>("open");
  const [list, setList] = useState<PullRequest[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    setStatus(null);
    setList(null);
    if (!repo) return;
    let live = true;
    ghStatus(repo).then(
      (s) => live && setStatus(s),
      (failure) => live && setStatus({ installed: true, authenticated: false, message: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [repo]);

  const authed = status?.installed === true && status.authenticated;
  useEffect(() => {
    if (!repo || !authed) return;
    let live = true;
    setLoading(true);
    ghPrList<PullRequest>(repo, filter).then(
      (rows) => {
        if (!live) return;
        setList(rows);
        setError(null);
      },
      (failure) => live && setError(errorText(failure)),
    ).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [repo, filter, authed, reload]);

  const refresh = useCallback(() => setReload((n) => n + 1), []);

  if (!repo) {
    return (
      <div className="view prs-view">
        <div className="view-header"><span className="view-title">Pull requests</span></div>
        <EmptyState icon="git-pull-request" title="Abrí un repo git para ver sus PRs" />
      </div>
    );
  }
  const anyMine = list?.some((pr) => isMine(pr, branch)) ?? false;
  let body;
  if (status && !status.installed) {
    body = (
      <EmptyState icon="github" title="Falta el CLI de GitHub"
        body={<>PellMorane usa <code>gh</code> con tu propia cuenta: no guarda tokens.</>}
        action={<button type="button" className="button primary" onClick={() => void runInTerminal(LINUX_TEXTS.installGh)}>Instalar gh</button>} />
    );
  } else if (status && !status.authenticated) {
    body = (
      <EmptyState icon="github" title="Iniciá sesión en GitHub" body="Se abre en la terminal integrada."
        action={<button type="button" className="button primary" onClick={() => void runInTerminal("gh auth login", { cwd: repo })}>gh auth login</button>} />
    );
  } else if (status) {
    body = (
      <>
        <div className="prs-filter"><Segmented value={filter} options={FILTERS} onChange={setFilter} /></div>
        {filter === "open" && list !== null && branch && !anyMine ? (
          <button type="button" className="button pr-cta" onClick={() => openCreate(repo)}>
            <Icon name="git-pull-request-create" /> Crear PR para <code>{branch}</code>
          </button>
        ) : null}
        {error ? <div className="view-error">{error}</div> : null}
        {list !== null && list.length === 0 ? <div className="prs-empty">No hay PRs {filter === "open" ? "abiertos" : ""}</div> : null}
        <div className="pr-list">
          {(list ?? []).map((pr) => <Row key={pr.number} pr={pr} repo={repo} mine={isMine(pr, branch)} />)}
        </div>
      </>
    );
  }
  return (
    <div className="view prs-view">
      <div className="view-header">
        <span className="view-title">Pull requests · <FileName text={baseName(repo)} /></span>
        {loading ? <Spinner /> : null}
        <span className="spacer" />
        <IconButton icon="git-pull-request-create" title="Nuevo pull request" onClick={() => openCreate(repo)} />
        <IconButton icon="refresh" title="Refrescar" onClick={refresh} />
      </div>
      {body ?? <div className="prs-loading"><Spinner /></div>}
    </div>
  );
}

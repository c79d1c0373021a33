// The review page of one target: the last run's state, its summary and one card per finding left.
import { useEffect } from "react";

import { fileIcon } from "../../base/fileIcon";
import { visibleName } from "../../base/fileName";
import { baseName, dirName, relativePath } from "../../base/path";
import { relativeTime } from "../../base/format";
import { countText } from "../../base/plural";
import { focusComposer } from "../agent";
import { addFileToChat, MarkdownView } from "../chat";
import { tabs, type Tab } from "../editor";
import { layoutStore } from "../layout";
import { EmptyState, FileName, Icon, Spinner } from "../widgets";
import { reviewKey, type ReviewRun, type ReviewTarget } from "./aiStore";
import { fixDraft, SEVERITIES, type Finding, type Severity } from "./aiText";
import { ai, useAiReview } from "./instance";

const SEVERITY_LABELS: Record<Severity, string> = { alta: "Alta", media: "Media", baja: "Baja" };

function headline(run: ReviewRun | undefined, visible: number): string {
  if (!run || run.status === "running") return "Revisando…";
  if (run.status === "error") return "La revisión falló";
  if (visible === 0) return "Sin problemas para marcar";
  return countText(visible, "hallazgo", "hallazgos");
}

function fixWithAgent(finding: Finding): void {
  const draft = fixDraft(finding);
  if (finding.path) {
    addFileToChat(finding.path, draft);
    return;
  }
  layoutStore.getState().toggleAgent(true);
  focusComposer(draft);
}

function FindingCard({ finding, repo }: { finding: Finding; repo: string }) {
  const icon = fileIcon(finding.file || "x");
  const parent = finding.file.includes("/") ? dirName(finding.file) : "";
  return (
    <div className={`ai-finding sev-${finding.severity}`} data-finding-id={finding.id}>
      <div className="ai-finding-head">
        <span className={`ai-sev sev-${finding.severity}`}>{SEVERITY_LABELS[finding.severity]}</span>
        <b className="ai-finding-title">{finding.title}</b>
      </div>
      {finding.file ? (
        <button type="button" className="ai-finding-file" disabled={finding.path === null}
          title={visibleName(finding.path ? relativePath(repo, finding.path) : finding.file)}
          onClick={() => {
            if (finding.path) tabs.openFile(finding.path, finding.line !== null ? { line: finding.line } : {});
          }}>
          <i className={`codicon codicon-${icon.icon} file-icon`} style={{ color: icon.color }} aria-hidden="true" />
          <span><FileName text={baseName(finding.file)} />{finding.line !== null ? `:${finding.line}` : ""}</span>
          {parent ? <span className="ai-finding-dir"><FileName text={parent} /></span> : null}
        </button>
      ) : null}
      {finding.detail ? <MarkdownView text={finding.detail} untrusted /> : null}
      {finding.suggestion ? (
        <div className="ai-finding-suggestion">
          <div className="ai-finding-label">Sugerencia</div>
          <MarkdownView text={finding.suggestion} untrusted />
        </div>
      ) : null}
      <div className="ai-finding-actions">
        <button type="button" className="button" onClick={() => fixWithAgent(finding)}><Icon name="sparkle" /> Arreglar con el agente</button>
        <button type="button" className="button" onClick={() => ai.dismissFinding(finding.id)}>Descartar</button>
      </div>
    </div>
  );
}

export function AiReviewPage({ tab }: { tab: Tab; groupId: string }) {
  const target = tab.input as ReviewTarget;
  const key = reviewKey(target);
  const run = useAiReview((s) => s.runs[key]);
  const dismissed = useAiReview((s) => s.dismissed);
  useEffect(() => {
    if (!ai.store.getState().runs[key]) void ai.startReview(target);
    // The target is the tab's; its key names it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const visible = run?.status === "done" ? run.findings.filter((f) => !dismissed[f.id]) : [];
  const subject = target.scope === "pr" ? `PR #${target.number ?? ""}${target.title ? ` · ${target.title}` : ""}` : "Cambios sin commitear";
  const running = !run || run.status === "running";
  return (
    <div className="doc-page ai-review-page">
      <div className="doc-header">
        <div className="doc-kicker"><Icon name="sparkle" /> Revisión con IA · {subject}</div>
        <h1 className="doc-title">{headline(run, visible.length)}</h1>
        <div className="doc-meta">
          {run ? <span>{run.model}</span> : null}
          {run?.finishedAt ? <span>{relativeTime(run.finishedAt)}</span> : null}
          {SEVERITIES.map((severity) => {
            const n = visible.filter((f) => f.severity === severity).length;
            return n > 0 ? <span key={severity} className={`ai-sev sev-${severity}`}>{n} {severity}</span> : null;
          })}
          {run?.truncated ? <span className="pill warn">diff recortado</span> : null}
        </div>
      </div>
      <div className="doc-actions">
        <button type="button" className="button" disabled={running} onClick={() => void ai.startReview(target)}>
          <Icon name="refresh" /> Volver a revisar
        </button>
      </div>
      {running ? (
        <div className="ai-review-running">
          <Spinner size={16} />
          <span>El modelo está leyendo el diff y los archivos que necesita. Puede tardar uno o dos minutos.</span>
        </div>
      ) : null}
      {run?.status === "error" ? (
        <div className="editor-banner warning" role="alert"><Icon name="warning" /><span className="editor-banner-text">{run.error}</span></div>
      ) : null}
      {run?.status === "done" ? (
        <div className="ai-review-body">
          {run.summary ? <MarkdownView className="ai-review-summary" text={run.summary} untrusted /> : null}
          {visible.length === 0 ? (
            <EmptyState icon="pass" title="No encontró problemas" body="La revisión no marca bugs ni riesgos en estos cambios." />
          ) : null}
          {visible.map((f) => <FindingCard key={f.id} finding={f} repo={target.repo} />)}
        </div>
      ) : null}
    </div>
  );
}

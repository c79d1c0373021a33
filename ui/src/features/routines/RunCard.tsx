// One run of a routine: its outcome, when and how long, its error or summary, and the way to its session.

import { longDate } from "../../base/format";
import { baseName, samePath } from "../../base/path";
import type { RoutineRun } from "../../bridge/routines";
import { selectSession } from "../agent";
import { MarkdownView } from "../chat";
import { layoutStore } from "../layout";
import { openProject, useProject } from "../project";
import { Icon } from "../widgets";
import { durationText, runStatusLabel } from "../../common/routines/routineLogic";

export function RunPill({ run }: { run: RoutineRun | undefined }) {
  const { label, tone } = runStatusLabel(run);
  return <span className={`routine-pill${tone ? ` ${tone}` : ""}`}>{label}</span>;
}

export function RunCard({ run, project }: { run: RoutineRun; project: string }) {
  const open = useProject((s) => s.root);
  const here = open !== null && samePath(open, project);
  const openSession = () => {
    if (!run.sessionId) return;
    if (here) {
      layoutStore.getState().toggleAgent(true);
      selectSession(run.sessionId);
    } else void openProject(project);
  };
  return (
    <div className="routine-run">
      <div className="routine-run-head">
        <RunPill run={run} />
        <span>{longDate(run.startedAt)}</span>
        <span className="routine-run-kind">{`${run.manual ? "manual" : "programada"} · ${durationText(run)}`}</span>
        <span className="spacer" />
        {run.sessionId ? (
          <button type="button" className="button" onClick={openSession}>
            <Icon name="comment-discussion" />{here ? "Abrir sesión" : `Abrir ${baseName(project)}`}
          </button>
        ) : null}
      </div>
      {run.error ? (
        <div className="editor-banner warning"><Icon name="warning" /><span className="editor-banner-text">{run.error}</span></div>
      ) : null}
      {run.summary ? <div className="routine-run-body"><MarkdownView text={run.summary} untrusted /></div> : null}
    </div>
  );
}

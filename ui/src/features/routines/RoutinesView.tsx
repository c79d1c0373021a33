// The side view "Rutinas": every routine with its schedule, project, next start and newest run.

import { useEffect } from "react";

import { clockTime, shortAge } from "../../base/format";
import { baseName } from "../../base/path";
import type { RoutineView } from "../../bridge/routines";
import { EmptyState, Icon, IconButton, openContextMenu } from "../widgets";
import { routines, useRoutines } from "./instance";
import { isRunning, newestRun, runStatusLabel, scheduleText } from "../../common/routines/routineLogic";
import { NEW_ROUTINE } from "./routinesStore";

function RoutineRow({ routine }: { routine: RoutineView }) {
  const run = newestRun(routine);
  const running = isRunning(run);
  const { label, tone } = runStatusLabel(run);
  const when = routine.enabled ? (routine.nextRun !== null ? `Próxima: ${clockTime(routine.nextRun)}` : "") : "Pausada";
  const last = run ? `${label} ${shortAge(run.startedAt)}` : "";
  const runNow = () => void routines.runRoutineNow(routine.id);
  return (
    <div className={`routine-row${routine.enabled ? "" : " paused"}`} title={routine.name}
      onClick={() => routines.openRoutine(routine.id)}
      onContextMenu={(e) => openContextMenu(e, [
        { label: "Correr ahora", icon: "play", disabled: running, run: runNow },
        routine.enabled
          ? { label: "Pausar", icon: "debug-pause", run: () => void routines.setRoutineEnabled(routine.id, false) }
          : { label: "Reanudar", icon: "debug-start", run: () => void routines.setRoutineEnabled(routine.id, true) },
        { label: "Editar", icon: "edit", run: () => routines.openRoutine(routine.id) },
        { separator: true },
        { label: "Eliminar", icon: "trash", danger: true, run: () => void routines.confirmDeleteRoutine(routine) },
      ])}>
      <span className={`routine-dot${tone ? ` ${tone}` : ""}`}>
        <Icon name={running ? "loading" : routine.enabled ? "calendar" : "debug-pause"} spin={running} />
      </span>
      <div className="routine-main">
        <div className="routine-name">{routine.name}</div>
        <div className="routine-line">{`${scheduleText(routine.schedule)} · ${baseName(routine.project)}`}</div>
        <div className="routine-line">{[when, last].filter(Boolean).join(" · ")}</div>
      </div>
      <span onClick={(e) => e.stopPropagation()}>
        <IconButton icon="play" title="Correr ahora" disabled={running} onClick={runNow} />
      </span>
    </div>
  );
}

export function RoutinesView() {
  useEffect(() => routines.initRoutines(), []);
  const items = useRoutines((s) => s.items);
  const loaded = useRoutines((s) => s.loaded);
  const openNew = () => routines.openRoutine(NEW_ROUTINE);
  return (
    <div className="view routines-view">
      <div className="view-header">
        <span className="view-title">Rutinas</span>
        <IconButton icon="add" title="Nueva rutina" onClick={openNew} />
      </div>
      {loaded && items.length === 0 ? (
        <EmptyState icon="calendar" title="Sin rutinas todavía"
          body="Una rutina le pide algo al agente en un horario fijo: un reporte, una revisión, un chequeo. Corre aunque cierres la ventana."
          action={<button type="button" className="button primary" onClick={openNew}><Icon name="add" /> Nueva rutina</button>} />
      ) : (
        <div className="routine-list">
          {items.map((routine) => <RoutineRow key={routine.id} routine={routine} />)}
        </div>
      )}
    </div>
  );
}

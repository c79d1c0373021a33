// The routine's page: its form over a working copy taken once, and the header and runs of the stored routine.

import { useId, useState } from "react";

import { clockTime, longDate } from "../../base/format";
import type { RoutineRecord, RoutineView } from "../../bridge/routines";
import { agentStore, modelKey, modelPickItems, NO_MODEL, splitModelKey, toggleFavoriteModel, useAgent, variantLabel } from "../agent";
import { useProject } from "../project";
import { quickPick } from "../quickInput";
import { Icon, Select, Spinner, Toggle, type SelectOption } from "../widgets";
import { routines } from "./instance";
import { canSave, isRunning, missingForSave, newestRun, newRoutine, projectOptions, recordOf, saveRecord, scheduleText } from "../../common/routines/routineLogic";
import { RunCard, RunPill } from "./RunCard";
import { ScheduleEditor } from "./ScheduleEditor";

export const PROMPT_PLACEHOLDER = [
  "Revisá los costos de AWS de la última semana con `aws ce get-cost-and-usage` y compará contra la semana anterior.",
  "Si algún servicio subió más de 20 %, explicá por qué con lo que sepas del proyecto.",
  "Terminá con un resumen de 5 líneas y, si hay algo que hacer, una lista de acciones.",
].join(" ");

function Header({ routine }: { routine: RoutineView | null }) {
  const run = newestRun(routine);
  let when = "";
  if (routine) when = routine.enabled ? (routine.nextRun !== null ? `próxima: ${longDate(routine.nextRun)}` : "") : "pausada";
  return (
    <div className="doc-header">
      <div className="doc-kicker"><Icon name="calendar" /> Rutina programada</div>
      <h1 className="doc-title">{routine?.name || "Nueva rutina"}</h1>
      {routine ? (
        <div className="doc-meta">
          <span>{scheduleText(routine.schedule)}</span>
          {when ? <span>{when}</span> : null}
          {run ? <RunPill run={run} /> : null}
        </div>
      ) : null}
    </div>
  );
}

export function RoutineEditor({ routine, root }: { routine: RoutineView | null; root: string | null }) {
  const [copy, setCopy] = useState<RoutineRecord>(() => (routine ? recordOf(routine) : newRoutine(root, agentStore.getState().agentName, agentStore.getState().model)));
  const [saving, setSaving] = useState(false);
  const missingId = useId();
  const recent = useProject((s) => s.recent);
  const models = useAgent((s) => s.models);
  const agents = useAgent((s) => s.agents);
  const edit = (change: Partial<RoutineRecord>) => setCopy((c) => ({ ...c, ...change }));
  const run = newestRun(routine);
  const running = isRunning(run);

  const save = async () => {
    setSaving(true);
    const saved = await routines.saveRoutine(saveRecord(copy));
    setSaving(false);
    if (saved && !routine) routines.replaceNewTab(saved.id);
  };

  const offered = copy.model ? models.find((m) => modelKey(m) === modelKey(copy.model!)) : undefined;
  const modelName = offered?.name ?? copy.model?.modelID ?? "El del chat";
  const chooseModel = async () => {
    const s = agentStore.getState();
    const items = modelPickItems({ models: s.models, favoriteModels: s.favoriteModels, model: copy.model ?? NO_MODEL }, toggleFavoriteModel);
    const picked = await quickPick(items, { title: "Modelo de la rutina", placeholder: "Buscar modelo", favorites: true });
    if (picked) edit({ model: splitModelKey(picked.id), variant: null });
  };
  const variants: SelectOption[] = offered && offered.variants.length > 0
    ? [{ value: "", label: "Automático", description: "Lo que usa el modelo por defecto" }, ...offered.variants.map((v) => ({ value: v, label: variantLabel(v) }))]
    : [];
  const missing = missingForSave(copy);

  return (
    <div className="doc-page routine-page">
      <Header routine={routine} />
      <div className="doc-actions">
        <button type="button" className="button primary" disabled={!canSave(copy, saving)} title={missing ?? undefined}
          aria-describedby={missing ? missingId : undefined} onClick={() => void save()}>
          <Icon name={saving ? "loading" : "save"} spin={saving} /> Guardar
        </button>
        {missing ? <span id={missingId} className="routine-save-missing">{missing}</span> : null}
        {routine ? (
          <>
            <button type="button" className="button" disabled={running} onClick={() => void routines.runRoutineNow(routine.id)}>
              <Icon name="play" /> Correr ahora
            </button>
            <button type="button" className="button" onClick={() => void routines.setRoutineEnabled(routine.id, !routine.enabled)}>
              <Icon name={routine.enabled ? "debug-pause" : "debug-start"} />{routine.enabled ? "Pausar" : "Reanudar"}
            </button>
            <span className="spacer" />
            <button type="button" className="button btn-ghost-danger" onClick={() => void routines.confirmDeleteRoutine(routine)}>
              <Icon name="trash" /> Eliminar
            </button>
          </>
        ) : null}
      </div>
      <div className="doc-section routine-form">
        <label className="routine-label">Nombre</label>
        <input className="input" value={copy.name} placeholder="Reporte semanal de costos de AWS" onChange={(e) => edit({ name: e.target.value })} />
        <label className="routine-label">Proyecto</label>
        <span className="routine-select-wide">
          <Select value={copy.project || null} icon="root-folder" options={projectOptions(root, recent, copy.project)} onChange={(project) => edit({ project })} />
        </span>
        <label className="routine-label">Cuándo</label>
        <ScheduleEditor value={copy.schedule} onChange={(schedule) => edit({ schedule })} />
        <label className="routine-label">Instrucciones</label>
        <textarea className="input routine-prompt" rows={9} value={copy.prompt} placeholder={PROMPT_PLACEHOLDER} onChange={(e) => edit({ prompt: e.target.value })} />
        <div className="routine-hint">
          El agente trabaja en la carpeta del proyecto con las mismas herramientas que en el chat: terminal (git, gh, AWS CLI), web y memoria. Si pide un permiso, te aviso.
        </div>
        <div className="routine-row-fields">
          <div>
            <label className="routine-label">Modelo</label>
            <button type="button" className="select-trigger routine-model" onClick={() => void chooseModel()}>
              <Icon name="sparkle" /><span className="select-label">{modelName}</span><Icon name="chevron-down" />
            </button>
          </div>
          {variants.length > 0 ? (
            <div>
              <label className="routine-label">Esfuerzo</label>
              <Select value={copy.variant ?? ""} icon="lightbulb" options={variants} onChange={(v) => edit({ variant: v === "" ? null : v })} />
            </div>
          ) : null}
          <div>
            <label className="routine-label">Agente</label>
            <Select value={copy.agent} icon="hubot" options={agents.map((a) => ({ value: a.name, label: a.name, description: a.description }))} onChange={(agent) => edit({ agent })} />
          </div>
          <div>
            <label className="routine-label">Estado</label>
            <Toggle on={copy.enabled} label={copy.enabled ? "Activa" : "Pausada"} onChange={(enabled) => edit({ enabled })} />
          </div>
        </div>
      </div>
      {routine && running && run ? (
        <div className="routine-running-note"><Spinner size={12} />{` Corriendo desde las ${clockTime(run.startedAt)}`}</div>
      ) : null}
      {routine && routine.runs.length > 0 ? (
        <div className="doc-section routine-runs">
          <h2 className="doc-section-title">Últimas corridas</h2>
          {routine.runs.map((r) => <RunCard key={r.id} run={r} project={routine.project} />)}
        </div>
      ) : null}
    </div>
  );
}

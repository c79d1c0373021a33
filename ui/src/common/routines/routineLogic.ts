// Pure rules of the routines page: schedule texts and edits, run labels and durations, project choices
// and the record the editor sends.

import { baseName, samePath } from "../../base/path";
import { plural } from "../../base/plural";
import type { RoutineModel, RoutineRecord, RoutineRun, RoutineView, Schedule } from "../../bridge/routines";

export const WEEKDAYS = Object.freeze(["Lun", "Mar", "Mié", "Jue", "Vie", "Sáb", "Dom"]);
const WORK_WEEK = Object.freeze([0, 1, 2, 3, 4]);
export const DEFAULT_TIME = "09:00";
export const DEFAULT_HOURS = 6;

export function scheduleText(schedule: Schedule): string {
  switch (schedule.kind) {
    case "interval":
      return schedule.hours === 1 ? "Cada hora" : `Cada ${schedule.hours} horas`;
    case "daily":
      return `Todos los días a las ${schedule.time}`;
    case "weekly": {
      const days = [...schedule.days].sort((a, b) => a - b);
      if (days.length === WORK_WEEK.length && days.every((d, i) => d === WORK_WEEK[i])) return `Lunes a viernes a las ${schedule.time}`;
      return `${days.map((d) => WEEKDAYS[d] ?? String(d)).join(", ")} a las ${schedule.time}`;
    }
  }
}

export type RunTone = "busy" | "warn" | "ok" | "error" | null;

export function runStatusLabel(run: RoutineRun | undefined | null): { label: string; tone: RunTone } {
  if (!run) return { label: "Nunca corrió", tone: null };
  switch (run.status) {
    case "corriendo": return { label: "Corriendo", tone: "busy" };
    case "esperando": return { label: "Espera tu respuesta", tone: "warn" };
    case "ok": return { label: "Terminó bien", tone: "ok" };
    case "timeout": return { label: "Se pasó de tiempo", tone: "error" };
    case "interrumpida": return { label: "Interrumpida", tone: "error" };
    default: return { label: "Falló", tone: "error" };
  }
}

export const isRunning = (run: RoutineRun | undefined | null): boolean => !!run && (run.finishedAt === undefined || run.finishedAt === null);
export const newestRun = (routine: RoutineView | undefined | null): RoutineRun | undefined => routine?.runs[0];

export function durationText(run: RoutineRun): string {
  if (isRunning(run)) return "en curso";
  const seconds = Math.round((run.finishedAt! - run.startedAt) / 1000);
  return seconds < 90 ? `${seconds} s` : `${Math.round(seconds / 60)} min`;
}

/** Another kind replaces the schedule, keeping its time when it has one. */
export function switchScheduleKind(schedule: Schedule, kind: Schedule["kind"]): Schedule {
  if (schedule.kind === kind) return schedule;
  const time = schedule.kind === "interval" ? DEFAULT_TIME : schedule.time;
  if (kind === "interval") return { kind, hours: DEFAULT_HOURS };
  if (kind === "daily") return { kind, time };
  return { kind, days: [...WORK_WEEK], time };
}

/** A chosen day is removed, another appended; the last chosen day stays. */
export function toggleDay(days: readonly number[], day: number): number[] {
  if (!days.includes(day)) return [...days, day];
  const left = days.filter((d) => d !== day);
  return left.length === 0 ? [day] : left;
}

export const hoursSuffix = (hours: number): string => plural(hours, "hora", "horas");

export interface ProjectOption {
  value: string;
  label: string;
  description: string;
}

/** The open project, the recent ones and the routine's own folder, in that order, each once. */
export function projectOptions(open: string | null, recent: readonly string[], own: string): ProjectOption[] {
  const folders: string[] = [];
  for (const folder of [open, ...recent, own]) {
    if (folder && !folders.some((f) => samePath(f, folder))) folders.push(folder);
  }
  return folders.map((folder) => ({ value: folder, label: baseName(folder), description: folder }));
}

export function newRoutine(project: string | null, agentName: string, model: RoutineModel | null): RoutineRecord {
  return {
    id: "",
    name: "",
    project: project ?? "",
    prompt: "",
    schedule: { kind: "weekly", days: [...WORK_WEEK], time: DEFAULT_TIME },
    agent: agentName || "build",
    model: model && model.providerID !== "" && model.modelID !== "" ? { ...model } : null,
    variant: null,
    enabled: true,
  };
}

/** The working copy taken from a stored routine: its nine fields, nothing else. */
export function recordOf(routine: RoutineRecord): RoutineRecord {
  const { id, name, project, prompt, schedule, agent, model, variant, enabled } = routine;
  return { id, name, project, prompt, schedule, agent, model, variant, enabled };
}

/** What `routines_save` receives: the nine fields, name and instructions trimmed. */
export function saveRecord(copy: RoutineRecord): RoutineRecord {
  return { ...recordOf(copy), name: copy.name.trim(), prompt: copy.prompt.trim() };
}

/** Why "Guardar" is off for this working copy, said in the order of the form; none when it can be saved. */
export function missingForSave(copy: RoutineRecord): string | null {
  const missing = [
    copy.name.trim() === "" ? "el nombre" : null,
    copy.project === "" ? "el proyecto" : null,
    copy.prompt.trim() === "" ? "las instrucciones" : null,
  ].filter((m): m is string => m !== null);
  const last = missing.pop();
  if (last === undefined) return null;
  const list = missing.length === 0 ? last : `${missing.join(", ")} y ${last}`;
  const plural = missing.length > 0 || last.startsWith("las ");
  return `Para guardar ${plural ? "faltan" : "falta"} ${list}`;
}

export const canSave = (copy: RoutineRecord, saving: boolean): boolean => !saving && missingForSave(copy) === null;

export const sortByName = (items: readonly RoutineView[]): RoutineView[] =>
  [...items].sort((a, b) => a.name.localeCompare(b.name));

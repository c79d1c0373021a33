// The routines' commands and change event, keys as the command table's rows.

import { invokeCommand } from "./commands";

export type Schedule =
  | { kind: "interval"; hours: number }
  | { kind: "daily"; time: string }
  | { kind: "weekly"; days: number[]; time: string };

export interface RoutineModel {
  providerID: string;
  modelID: string;
}

export interface RoutineRun {
  id: string;
  startedAt: number;
  finishedAt?: number | null;
  sessionId: string | null;
  status: string;
  summary: string;
  error: string | null;
  manual: boolean;
}

/** What the editor sends: exactly these nine fields (`id` empty for a new routine). */
export interface RoutineRecord {
  id: string;
  name: string;
  project: string;
  prompt: string;
  schedule: Schedule;
  agent: string | null;
  model: RoutineModel | null;
  variant: string | null;
  enabled: boolean;
}

export interface RoutineView extends RoutineRecord {
  createdAt: number;
  runs: RoutineRun[];
  nextRun: number | null;
}

export const ROUTINES_CHANGED = "routines://changed";

export const routinesList = () => invokeCommand<RoutineView[]>("routines_list");
export const routinesSave = (routine: RoutineRecord) => invokeCommand<RoutineView>("routines_save", { routine });
export const routinesDelete = (id: string) => invokeCommand<void>("routines_delete", { id });
export const routinesRunNow = (id: string) => invokeCommand<void>("routines_run_now", { id });
export const routinesSetEnabled = (id: string, enabled: boolean) => invokeCommand<void>("routines_set_enabled", { id, enabled });

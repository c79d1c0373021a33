// The routines the program keeps, as the page shows them, and the operations of the view and the editor.

import { createStore, type StoreApi } from "zustand/vanilla";

import { ROUTINES_CHANGED, type RoutineRecord, type RoutineView } from "../../bridge/routines";
import { sortByName } from "../../common/routines/routineLogic";

export interface RoutinesState {
  items: RoutineView[];
  loaded: boolean;
}

export interface RoutinesDeps {
  inDesktopApp(): boolean;
  list(): Promise<RoutineView[]>;
  save(routine: RoutineRecord): Promise<RoutineView>;
  remove(id: string): Promise<void>;
  runNow(id: string): Promise<void>;
  setEnabled(id: string, enabled: boolean): Promise<void>;
  listen(event: string, handler: () => void): () => void;
  showError(title: string, detail: string): void;
  showInfo(title: string, detail: string): void;
  confirm(title: string, message: string, confirmLabel: string, danger: boolean): Promise<boolean>;
  openTab(id: string): void;
  closeTab(tabId: string): void;
  errorText(failure: unknown): string;
}

export const NEW_ROUTINE = "new";
export const routineTabId = (id: string) => `routine:${id}`;

export function createRoutines(deps: RoutinesDeps) {
  const store: StoreApi<RoutinesState> = createStore<RoutinesState>()(() => ({ items: [], loaded: false }));
  let started = false;
  let reading: Promise<void> | null = null;
  let queued: Promise<void> | null = null;

  async function readOnce(): Promise<void> {
    try {
      const items = await deps.list();
      store.setState({ items: sortByName(items), loaded: true });
    } catch (failure) {
      deps.showError("No se pudieron cargar las rutinas", deps.errorText(failure));
    }
  }

  // One read at a time: a burst of change events (every run step of many routines) costs at most the
  // read under way and one more, which starts after it and so sees every change asked about.
  function loadRoutines(): Promise<void> {
    if (!deps.inDesktopApp()) return Promise.resolve();
    if (!reading) {
      reading = readOnce().finally(() => { reading = null; });
      return reading;
    }
    queued ??= reading.then(() => {
      queued = null;
      return loadRoutines();
    });
    return queued;
  }

  function initRoutines(): void {
    if (started || !deps.inDesktopApp()) return;
    started = true;
    deps.listen(ROUTINES_CHANGED, () => void loadRoutines());
    void loadRoutines();
  }

  async function saveRoutine(record: RoutineRecord): Promise<RoutineView | null> {
    try {
      const saved = await deps.save(record);
      await loadRoutines();
      return saved;
    } catch (failure) {
      deps.showError("No se pudo guardar la rutina", deps.errorText(failure));
      return null;
    }
  }

  /** Answers true when the routine was deleted (its tab is then closed). */
  async function confirmDeleteRoutine(routine: Pick<RoutineView, "id" | "name">): Promise<boolean> {
    const yes = await deps.confirm("Eliminar rutina", `"${routine.name}" deja de correr y se borra su historial.`, "Eliminar", true);
    if (!yes) return false;
    let deleted = true;
    try {
      await deps.remove(routine.id);
    } catch (failure) {
      deleted = false;
      deps.showError("No se pudo eliminar la rutina", deps.errorText(failure));
    }
    await loadRoutines();
    if (deleted) deps.closeTab(routineTabId(routine.id));
    return deleted;
  }

  async function setRoutineEnabled(id: string, enabled: boolean): Promise<void> {
    try {
      await deps.setEnabled(id, enabled);
    } catch (failure) {
      deps.showError("No se pudo cambiar la rutina", deps.errorText(failure));
    }
    await loadRoutines();
  }

  async function runRoutineNow(id: string): Promise<void> {
    try {
      await deps.runNow(id);
      deps.showInfo("Rutina en marcha", "Te aviso cuando termine.");
    } catch (failure) {
      deps.showError("No se pudo correr la rutina", deps.errorText(failure));
    }
  }

  const openRoutine = (id: string) => deps.openTab(id);

  /** After a new routine's first save its own tab takes the place of the "new" one. */
  function replaceNewTab(id: string): void {
    deps.openTab(id);
    deps.closeTab(routineTabId(NEW_ROUTINE));
  }

  function routineTitle(id: string): string {
    if (id === NEW_ROUTINE) return "Nueva rutina";
    return store.getState().items.find((r) => r.id === id)?.name || "Rutina";
  }

  return { store, loadRoutines, initRoutines, saveRoutine, confirmDeleteRoutine, setRoutineEnabled, runRoutineNow, openRoutine, replaceNewTab, routineTitle };
}

export type RoutinesApi = ReturnType<typeof createRoutines>;

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { errorText, inDesktopApp, listenEvent } from "../../bridge";
import {
  ROUTINES_CHANGED, routinesDelete, routinesList, routinesRunNow, routinesSave, routinesSetEnabled, type RoutineRecord, type RoutineView,
} from "../../bridge/routines";
import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { newRoutine } from "../../common/routines/routineLogic";
import { createRoutines } from "./routinesStore";

// The routines commands over a list, refusing as the program does.
class Program {
  items: RoutineView[] = [];
  next = 1;
  failList: string | null = null;
  failDelete: string | null = null;
  install(bridge: FakeBridge) {
    bridge.command("routines_list", () => {
      if (this.failList) throw this.failList;
      return structuredClone(this.items);
    });
    bridge.command("routines_save", (a) => {
      const r = a!.routine as RoutineRecord;
      if (!r.name || !r.prompt) throw "la rutina necesita nombre e instrucciones";
      const old = this.items.find((x) => x.id === r.id);
      const saved: RoutineView = { ...r, id: r.id || `r${this.next++}`, createdAt: old?.createdAt ?? 1, runs: old?.runs ?? [], nextRun: null };
      this.items = [...this.items.filter((x) => x.id !== saved.id), saved];
      return saved;
    });
    bridge.command("routines_delete", (a) => {
      if (this.failDelete) throw this.failDelete;
      this.items = this.items.filter((x) => x.id !== a!.id);
    });
    bridge.command("routines_set_enabled", (a) => {
      throw `no se pudo cambiar ${String(a!.id)}`;
    });
    bridge.command("routines_run_now", (a) => {
      if (!this.items.some((x) => x.id === a!.id)) throw "no existe esa rutina";
    });
  }
}

let bridge: FakeBridge;
let program: Program;
beforeEach(() => {
  bridge = new FakeBridge();
  program = new Program();
  program.install(bridge);
  vi.stubGlobal("window", { __PELLMORANE__: bridge });
});
afterEach(() => vi.unstubAllGlobals());

function setup(confirmAnswer = true) {
  const shown: string[] = [];
  const tabs: string[] = [];
  const api = createRoutines({
    inDesktopApp, list: routinesList, save: routinesSave, remove: routinesDelete, runNow: routinesRunNow, setEnabled: routinesSetEnabled,
    listen: (event, handler) => listenEvent(event, handler),
    showError: (title, detail) => shown.push(`error ${title}: ${detail}`),
    showInfo: (title, detail) => shown.push(`info ${title}: ${detail}`),
    confirm: async (title, message, label, danger) => {
      shown.push(`confirm ${title} | ${message} | ${label} | ${danger}`);
      return confirmAnswer;
    },
    openTab: (id) => tabs.push(`open routine:${id}`),
    closeTab: (id) => tabs.push(`close ${id}`),
    errorText,
  });
  return { api, shown, tabs };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const routine = (name: string): RoutineRecord => ({ ...newRoutine("/p", "build", null), name, prompt: "say hola" });

describe("routines store", () => {
  it("reads once, sorted by name, and again on every change event; a second start adds no listener", async () => {
    program.items = (["beta", "Alfa", "gamma"]).map((name, i) => ({ ...routine(name), id: `x${i}`, createdAt: 1, runs: [], nextRun: null }));
    const { api } = setup();
    api.initRoutines();
    api.initRoutines();
    await settle();
    expect(api.store.getState().loaded).toBe(true);
    expect(api.store.getState().items.map((r) => r.name)).toEqual(["Alfa", "beta", "gamma"]);
    expect(bridge.listenerCount(ROUTINES_CHANGED)).toBe(1);
    program.items = program.items.slice(1);
    bridge.emit(ROUTINES_CHANGED, null);
    await settle();
    expect(api.store.getState().items.map((r) => r.name)).toEqual(["Alfa", "gamma"]);
    expect(bridge.calls.filter((c) => c.cmd === "routines_list")).toHaveLength(2);
  });

  it("stays empty and not loaded outside the desktop app", async () => {
    vi.stubGlobal("window", {});
    const { api } = setup();
    api.initRoutines();
    await api.loadRoutines();
    expect(api.store.getState()).toEqual({ items: [], loaded: false });
  });

  it("keeps its items when a read fails", async () => {
    const { api, shown } = setup();
    await api.saveRoutine(routine("uno"));
    program.failList = "sin acceso";
    await api.loadRoutines();
    expect(api.store.getState().items.map((r) => r.name)).toEqual(["uno"]);
    expect(shown).toEqual(["error No se pudieron cargar las rutinas: sin acceso"]);
  });

  it("reads one at a time: changes during a read cost one more read, which sees them all", async () => {
    const { api } = setup();
    api.initRoutines();
    await settle();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const older = structuredClone(program.items);
    bridge.command("routines_list", async () => {
      await held;
      return older;
    });
    const slow = api.loadRoutines();
    program.install(bridge);
    const saving = api.saveRoutine(routine("dos"));
    for (let i = 0; i < 5; i++) bridge.emit(ROUTINES_CHANGED, null);
    release();
    const saved = await saving;
    await slow;
    expect(saved?.name).toBe("dos");
    expect(api.store.getState().items.map((r) => r.name)).toEqual(["dos"]);
    // The first read at start, the held one, and one after it for the save and the five events.
    expect(bridge.calls.filter((c) => c.cmd === "routines_list")).toHaveLength(3);
  });

  it("saves and reloads, or shows the program's refusal and answers null", async () => {
    const { api, shown } = setup();
    const saved = await api.saveRoutine(routine("Informe"));
    expect(saved?.id).toBe("r1");
    expect(api.store.getState().items.map((r) => r.id)).toEqual(["r1"]);
    expect(await api.saveRoutine({ ...routine(""), prompt: "" })).toBeNull();
    expect(shown).toEqual(["error No se pudo guardar la rutina: la rutina necesita nombre e instrucciones"]);
  });

  it("deletes after the confirmation and closes the tab; a failed delete keeps the tab; a cancel does nothing", async () => {
    const { api, shown, tabs } = setup();
    const saved = (await api.saveRoutine(routine("Diario")))!;
    expect(await api.confirmDeleteRoutine(saved)).toBe(true);
    expect(shown).toEqual(['confirm Eliminar rutina | "Diario" deja de correr y se borra su historial. | Eliminar | true']);
    expect(tabs).toEqual(["close routine:r1"]);
    expect(api.store.getState().items).toEqual([]);

    const other = (await api.saveRoutine(routine("Otra")))!;
    program.failDelete = "las rutinas no están listas";
    shown.length = 0;
    tabs.length = 0;
    const lists = bridge.calls.filter((c) => c.cmd === "routines_list").length;
    expect(await api.confirmDeleteRoutine(other)).toBe(false);
    expect(shown.slice(1)).toEqual(["error No se pudo eliminar la rutina: las rutinas no están listas"]);
    expect(tabs).toEqual([]);
    expect(bridge.calls.filter((c) => c.cmd === "routines_list").length).toBe(lists + 1);

    const cancelled = setup(false);
    expect(await cancelled.api.confirmDeleteRoutine(other)).toBe(false);
    expect(bridge.calls.filter((c) => c.cmd === "routines_delete")).toHaveLength(2);
  });

  it("reports a failed pause and reloads; a run shows its notice or the program's refusal", async () => {
    const { api, shown } = setup();
    const saved = (await api.saveRoutine(routine("Diario")))!;
    const lists = bridge.calls.filter((c) => c.cmd === "routines_list").length;
    await api.setRoutineEnabled(saved.id, false);
    expect(bridge.calls.at(-2)).toEqual({ cmd: "routines_set_enabled", args: { id: "r1", enabled: false } });
    expect(bridge.calls.filter((c) => c.cmd === "routines_list").length).toBe(lists + 1);
    await api.runRoutineNow("r1");
    await api.runRoutineNow("gone");
    expect(shown).toEqual([
      "error No se pudo cambiar la rutina: no se pudo cambiar r1",
      "info Rutina en marcha: Te aviso cuando termine.",
      "error No se pudo correr la rutina: no existe esa rutina",
    ]);
  });

  it("titles the tab by the stored name and swaps the new tab for the saved routine's", async () => {
    const { api, tabs } = setup();
    expect([api.routineTitle("new"), api.routineTitle("r1")]).toEqual(["Nueva rutina", "Rutina"]);
    await api.saveRoutine(routine("Informe semanal"));
    expect(api.routineTitle("r1")).toBe("Informe semanal");
    api.replaceNewTab("r1");
    expect(tabs).toEqual(["open routine:r1", "close routine:new"]);
  });
});

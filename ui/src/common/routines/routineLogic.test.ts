import { describe, expect, it } from "vitest";

import type { RoutineRun, Schedule } from "../../bridge/routines";
import {
  canSave, durationText, missingForSave, newRoutine, projectOptions, runStatusLabel, saveRecord, scheduleText, switchScheduleKind, toggleDay,
} from "./routineLogic";

const run = (over: Partial<RoutineRun>): RoutineRun =>
  ({ id: "r", startedAt: 1_000_000, finishedAt: 1_010_000, sessionId: null, status: "ok", summary: "", error: null, manual: true, ...over });

describe("scheduleText", () => {
  const cases: [string, Schedule, string][] = [
    ["one hour", { kind: "interval", hours: 1 }, "Cada hora"],
    ["several hours", { kind: "interval", hours: 6 }, "Cada 6 horas"],
    ["daily", { kind: "daily", time: "07:30" }, "Todos los días a las 07:30"],
    ["work week in any order", { kind: "weekly", days: [4, 0, 2, 1, 3], time: "09:00" }, "Lunes a viernes a las 09:00"],
    ["Sunday and Monday, sorted", { kind: "weekly", days: [6, 0], time: "09:00" }, "Lun, Dom a las 09:00"],
    ["work week and Saturday", { kind: "weekly", days: [0, 1, 2, 3, 4, 5], time: "18:05" }, "Lun, Mar, Mié, Jue, Vie, Sáb a las 18:05"],
  ];
  it.each(cases)("%s", (_name, schedule, text) => expect(scheduleText(schedule)).toBe(text));
});

describe("runStatusLabel", () => {
  const cases: [string, RoutineRun | undefined, string, string | null][] = [
    ["no run", undefined, "Nunca corrió", null],
    ["running", run({ status: "corriendo", finishedAt: null }), "Corriendo", "busy"],
    ["waiting", run({ status: "esperando" }), "Espera tu respuesta", "warn"],
    ["ok", run({ status: "ok" }), "Terminó bien", "ok"],
    ["timeout", run({ status: "timeout" }), "Se pasó de tiempo", "error"],
    ["interrupted", run({ status: "interrumpida" }), "Interrumpida", "error"],
    ["error", run({ status: "error" }), "Falló", "error"],
    ["unknown status", run({ status: "rara" }), "Falló", "error"],
  ];
  it.each(cases)("%s", (_name, r, label, tone) => expect(runStatusLabel(r)).toEqual({ label, tone }));
});

describe("durationText", () => {
  const cases: [string, Partial<RoutineRun>, string][] = [
    ["running (null)", { finishedAt: null }, "en curso"],
    ["running (absent)", { finishedAt: undefined }, "en curso"],
    ["89 s", { startedAt: 0, finishedAt: 89_000 }, "89 s"],
    ["89.4 s rounds down", { startedAt: 0, finishedAt: 89_400 }, "89 s"],
    ["89.6 s rounds to 90: minutes", { startedAt: 0, finishedAt: 89_600 }, "2 min"],
    ["90 s", { startedAt: 0, finishedAt: 90_000 }, "2 min"],
    ["149 s", { startedAt: 0, finishedAt: 149_000 }, "2 min"],
    ["an hour", { startedAt: 0, finishedAt: 3_600_000 }, "60 min"],
  ];
  it.each(cases)("%s", (_name, over, text) => expect(durationText(run(over))).toBe(text));
});

describe("schedule editor", () => {
  const weekly = (days: number[], time = "09:00"): Schedule => ({ kind: "weekly", days, time });
  it.each<[string, Schedule, Schedule["kind"], Schedule]>([
    ["interval to weekly takes 09:00", { kind: "interval", hours: 3 }, "weekly", weekly([0, 1, 2, 3, 4])],
    ["interval to daily takes 09:00", { kind: "interval", hours: 3 }, "daily", { kind: "daily", time: "09:00" }],
    ["daily at 07:30 to weekly keeps the time", { kind: "daily", time: "07:30" }, "weekly", weekly([0, 1, 2, 3, 4], "07:30")],
    ["weekly to daily keeps the time, drops the days", weekly([6], "21:15"), "daily", { kind: "daily", time: "21:15" }],
    ["any kind to interval is every 6 hours", weekly([1], "21:15"), "interval", { kind: "interval", hours: 6 }],
    ["the same kind changes nothing", weekly([6, 2], "10:10"), "weekly", weekly([6, 2], "10:10")],
  ])("%s", (_name, from, kind, to) => expect(switchScheduleKind(from, kind)).toEqual(to));

  it.each<[string, number[], number, number[]]>([
    ["an unchosen day goes at the end", [3, 0], 1, [3, 0, 1]],
    ["a chosen day is removed", [3, 0, 1], 0, [3, 1]],
    ["the only chosen day stays chosen", [5], 5, [5]],
  ])("%s", (_name, days, day, next) => expect(toggleDay(days, day)).toEqual(next));
});

describe("project options", () => {
  it("lists the open project, the recent ones and the routine's folder, each once", () => {
    const options = projectOptions("/home/u/a", ["/home/u/b", "/home/u/a/", "/home/u/c"], "/home/u/b");
    expect(options).toEqual([
      { value: "/home/u/a", label: "a", description: "/home/u/a" },
      { value: "/home/u/b", label: "b", description: "/home/u/b" },
      { value: "/home/u/c", label: "c", description: "/home/u/c" },
    ]);
  });
  it("adds a folder that is neither open nor recent, and skips an empty one", () => {
    expect(projectOptions(null, ["/x/b"], "/x/elsewhere").map((o) => o.value)).toEqual(["/x/b", "/x/elsewhere"]);
    expect(projectOptions(null, [], "")).toEqual([]);
  });
  it("keeps folders that differ only in case apart", () => {
    expect(projectOptions("/x/Proj", ["/x/proj"], "").map((o) => o.value)).toEqual(["/x/Proj", "/x/proj"]);
  });
});

describe("the record sent", () => {
  it("starts a new routine weekly Monday to Friday at 09:00 in the open project, with the chat's agent and model", () => {
    expect(newRoutine("/p", "plan", { providerID: "openai", modelID: "m" })).toEqual({
      id: "", name: "", project: "/p", prompt: "", schedule: { kind: "weekly", days: [0, 1, 2, 3, 4], time: "09:00" },
      agent: "plan", model: { providerID: "openai", modelID: "m" }, variant: null, enabled: true,
    });
    const bare = newRoutine(null, "", { providerID: "", modelID: "" });
    expect([bare.project, bare.agent, bare.model]).toEqual(["", "build", null]);
  });
  it("sends exactly the nine fields, name and instructions trimmed", () => {
    const stored = {
      ...newRoutine("/p", "build", null), id: "r1", name: "  Informe ", prompt: "\n say listo \n",
      createdAt: 5, runs: [], nextRun: 7,
    };
    const record = saveRecord(stored);
    expect(Object.keys(record).sort()).toEqual(["agent", "enabled", "id", "model", "name", "project", "prompt", "schedule", "variant"]);
    expect([record.name, record.prompt]).toEqual(["Informe", "say listo"]);
  });
});

describe("saving", () => {
  const full = { ...newRoutine("/p", "build", null), name: "Informe", prompt: "Contá los commits" };
  it.each<[string, Partial<typeof full>, string | null]>([
    ["complete", {}, null],
    ["blank name", { name: "  " }, "Para guardar falta el nombre"],
    ["no project", { project: "" }, "Para guardar falta el proyecto"],
    ["blank instructions", { prompt: "\n" }, "Para guardar faltan las instrucciones"],
    ["name and instructions", { name: "", prompt: "" }, "Para guardar faltan el nombre y las instrucciones"],
    ["all three", { name: "", project: "", prompt: "" }, "Para guardar faltan el nombre, el proyecto y las instrucciones"],
  ])("%s: says what is missing, and only a complete copy saves", (_name, over, missing) => {
    const copy = { ...full, ...over };
    expect(missingForSave(copy)).toBe(missing);
    expect(canSave(copy, false)).toBe(missing === null);
    expect(canSave(copy, true)).toBe(false);
  });
});

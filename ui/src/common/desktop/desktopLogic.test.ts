import { describe, expect, it } from "vitest";

import type { ActivityEntry, DesktopStatus } from "../../bridge/desktop";
import { desktopStatusOf } from "./testing/desktopStatus";
import {
  ACTIVITY_KEPT, ACTIVITY_SHOWN, agentUsingPc, batteryText, blockedWith, bridgePill, pcItemLook, shownActivity, statePill, stopAllText,
  withActivity,
} from "./desktopLogic";

const NOW = 1_800_000_000_000;
const entry = (over: Partial<ActivityEntry> = {}): ActivityEntry => ({ at: NOW, channel: "desktop", tool: "click", summary: "clic en Guardar", ok: true, ...over });
describe("agentUsingPc", () => {
  it.each<[string, ActivityEntry[], boolean]>([
    ["no activity", [], false],
    ["a tool call just now", [entry()], true],
    ["19.999 s ago", [entry({ at: NOW - 19_999 })], true],
    ["20 s ago", [entry({ at: NOW - 20_000 })], false],
    ["the user's stop, just now", [entry({ tool: "stop" })], false],
    ["only the newest counts", [entry({ tool: "stop" }), entry({ at: NOW - 1 })], false],
    ["a failed call still counts", [entry({ ok: false })], true],
  ])("%s", (_name, activity, using) => expect(agentUsingPc({ activity }, NOW)).toBe(using));
  it("is false without a status", () => expect(agentUsingPc(null, NOW)).toBe(false));
});

describe("blocked names", () => {
  it.each<[string, string[], string, string[] | null]>([
    ["trimmed and lower-cased, no .exe", ["bash"], "  Zoo_App ", ["bash", "zoo_app"]],
    ["a listed name moves to the end", ["keepassxc", "bash", "seahorse"], "KeePassXC", ["bash", "seahorse", "keepassxc"]],
    ["a name typed with .exe stays as typed", [], "Excel.EXE", ["excel.exe"]],
    ["nothing typed", ["bash"], "   ", null],
  ])("%s", (_name, blocked, typed, next) => expect(blockedWith(blocked, typed)).toEqual(next));
});

it.each([
  [0, "No había sesiones trabajando. El control quedó en pausa."],
  [1, "Detuve 1 sesión y pausé el control."],
  [3, "Detuve 3 sesiones y pausé el control."],
])("stopping all with %i working sessions says so", (count, text) => expect(stopAllText(count)).toBe(text));

it("keeps the 80 newest entries and shows 40", () => {
  let status = desktopStatusOf({ activity: Array.from({ length: ACTIVITY_KEPT }, (_, i) => entry({ at: i })) });
  status = withActivity(status, entry({ at: 999, summary: "nueva" }));
  expect(status.activity).toHaveLength(80);
  expect(status.activity[0]!.summary).toBe("nueva");
  expect(status.activity.at(-1)!.at).toBe(ACTIVITY_KEPT - 2);
  expect(shownActivity(status)).toEqual(status.activity.slice(0, ACTIVITY_SHOWN));
});

describe("what the page and the item show", () => {
  it.each<[string, Partial<DesktopStatus>, boolean, string, string | null, string | null]>([
    ["off", { enabled: false }, false, "Apagado", null, null],
    ["paused, even in use", { paused: true }, true, "Pausado", "warn", "PC en pausa"],
    ["in use", {}, true, "El agente está usando la PC", "busy", "usando la PC"],
    ["on", {}, false, "Activado", "ok", "PC"],
  ])("%s", (_name, over, using, pill, tone, item) => {
    const status = desktopStatusOf({ ...over, activity: [entry()] });
    expect(statePill(status, using)).toEqual({ label: pill, tone });
    expect(pcItemLook(status, using)?.label ?? null).toBe(item);
  });
  it("names the newest action in the in-use tooltip", () => {
    expect(pcItemLook(desktopStatusOf({ activity: [entry()] }), true)?.tooltip).toBe("El agente: clic en Guardar");
    expect(pcItemLook(null, false)).toBeNull();
  });
  it.each<[string, Partial<DesktopStatus["machine"]>, string | null]>([
    ["no battery", { hasBattery: false, onBattery: true, battery: 50 }, null],
    ["on battery", { hasBattery: true, onBattery: true, battery: 42 }, "Batería 42%"],
    ["on battery, charge unknown", { hasBattery: true, onBattery: true, battery: null }, "Batería ?%"],
    ["plugged in", { hasBattery: true, onBattery: false, battery: 90 }, "Enchufada (90%)"],
    ["plugged in, charge unknown", { hasBattery: true, onBattery: false, battery: null }, "Enchufada"],
  ])("battery: %s", (_name, machine, text) => {
    const status = desktopStatusOf();
    expect(batteryText({ ...status, machine: { ...status.machine, ...machine } })).toBe(text);
  });
  it.each<[DesktopStatus["bridge"], string, string | null]>([
    [{ state: "ready", error: null, tools: 21 }, "Conectado a Playwright (21 herramientas)", "ok"],
    [{ state: "starting", error: null, tools: 0 }, "Arrancando Playwright…", null],
    [{ state: "error", error: "sin extensión", tools: 0 }, "Error: sin extensión", "error"],
    [{ state: "error", error: null, tools: 0 }, "Error: desconocido", "error"],
    [{ state: "off", error: null, tools: 0 }, "Sin iniciar: arranca solo cuando opencode lo pide", null],
  ])("bridge %o", (bridge, label, tone) => expect(bridgePill(desktopStatusOf({ bridge }))).toEqual({ label, tone }));
});

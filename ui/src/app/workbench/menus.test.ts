import { expect, it } from "vitest";

import { alertsMenuItems, presetMenuItems, projectMenuItems } from "./menus";
import { badgeText } from "./slots";
import { continueOnboarding, onboardingGate, onboardingNeeded, screenOf, setModelCount, type GateState } from "./onboarding";

const labels = (items: ReturnType<typeof projectMenuItems>) => items.map((i) => (i.separator ? "—" : i.label));

it("lists at most eight recent projects, never the open one", () => {
  const recent = Array.from({ length: 12 }, (_, i) => `/p/r${i}`);
  const opened: string[] = [];
  const items = projectMenuItems("/p/r1", recent, { folder: () => {}, project: (f) => opened.push(f) });
  expect(labels(items)).toEqual(["Abrir carpeta…", "—", "r0", "r2", "r3", "r4", "r5", "r6", "r7", "r8"]);
  const last = items.at(-1)!;
  if (!last.separator) last.run();
  expect(opened).toEqual(["/p/r8"]);
  expect(labels(projectMenuItems("/p/a", ["/p/a/"], { folder: () => {}, project: () => {} }))).toEqual(["Abrir carpeta…"]);
});

it("names the focus-chat entry by its state and the desktop notice for Linux", () => {
  expect(labels(presetMenuItems(true, () => {}, () => {})).at(-1)).toBe("Salir del foco en el chat");
  const act = { toggleSound: () => {}, toggleDesktop: () => {}, play: () => {} };
  expect(labels(alertsMenuItems({ sound: false, desktop: true }, act))).toEqual(["Sonido: silenciado", "Notificación del escritorio: activada", "—", "Probar la alerta"]);
  expect(labels(alertsMenuItems({ sound: true, desktop: false }, act)).slice(0, 2)).toEqual(["Sonido: activado", "Notificación del escritorio: desactivada"]);
});

it("writes badges above 0 only, 99+ above 99", () => {
  const cases: Array<[number, string | null]> = [[0, null], [-1, null], [1, "1"], [99, "99"], [150, "99+"]];
  for (const [n, want] of cases) expect(badgeText(n)).toBe(want);
});

it("gates onboarding on the model list until the user continues, again at each drop to zero", () => {
  const needed = () => onboardingNeeded(onboardingGate.getState());
  expect(needed()).toBe(false);
  const steps: Array<[() => void, boolean]> = [
    [() => setModelCount(null), true],
    [() => setModelCount(0), true],
    [() => setModelCount(3), true],
    [continueOnboarding, false],
    [() => setModelCount(4), false],
    [() => setModelCount(0), true],
    [() => setModelCount(2), true],
    [continueOnboarding, false],
  ];
  steps.forEach(([step, want], i) => {
    step();
    expect(needed(), `step ${i}`).toBe(want);
  });
});

it("keeps the boot screen until there is a page to show", () => {
  const gate = (models: GateState["models"], failed = false, mustContinue = false): GateState => ({ models, failed, mustContinue });
  const cases: Array<[string, boolean, GateState, string]> = [
    ["lookup under way", false, gate(undefined), "boot"],
    ["lookup done, no agent store", true, gate(undefined), "workbench"],
    ["lookup done, models on their way", true, gate(null), "boot"],
    ["models failed to load", true, gate(null, true), "onboarding"],
    ["no models", true, gate(0, false, true), "onboarding"],
    ["models", true, gate(3), "workbench"],
  ];
  for (const [name, ready, state, want] of cases) expect(screenOf(ready, state), name).toBe(want);
});

import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { createDialogs, createMenus, moveMenuFocus, type MenuItem } from "./overlayStores";
import { createToasts } from "./toastStore";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

it("keeps five toasts, dropping the oldest, and dismisses each after its kind's duration", () => {
  const t = createToasts();
  const ids = [1, 2, 3, 4, 5, 6].map((n) => t.pushToast({ kind: "info", title: `t${n}`, sticky: n === 1 }));
  expect(t.store.getState().toasts.map((x) => x.title)).toEqual(["t2", "t3", "t4", "t5", "t6"]);
  expect(ids).toEqual([1, 2, 3, 4, 5, 6]);
  vi.advanceTimersByTime(4199);
  expect(t.store.getState().toasts).toHaveLength(5);
  vi.advanceTimersByTime(1);
  expect(t.store.getState().toasts).toEqual([]);

  const sticky = t.notify.error("x");
  t.updateToast(sticky, { sticky: true });
  t.pushToast({ kind: "warning", title: "w", duration: 50 });
  vi.advanceTimersByTime(50);
  expect(t.store.getState().toasts.map((x) => x.id)).toEqual([sticky]);
});

it("keeps a progress toast until it is updated, then times it out as the new kind", () => {
  const t = createToasts();
  const id = t.pushToast({ kind: "progress", title: "Subiendo" });
  vi.advanceTimersByTime(60_000);
  expect(t.store.getState().toasts).toHaveLength(1);
  t.updateToast(id, { kind: "success", title: "Listo" });
  vi.advanceTimersByTime(9999);
  expect(t.store.getState().toasts[0]?.title).toBe("Listo");
  vi.advanceTimersByTime(1);
  expect(t.store.getState().toasts).toEqual([]);
});

it("notifyOnce keeps one toast while the same one is shown, and shows it again once it went", () => {
  const t = createToasts();
  const first = t.notifyOnce.error("No se pudo escribir", "ocupada");
  vi.advanceTimersByTime(8000);
  expect(t.notifyOnce.error("No se pudo escribir", "ocupada")).toBe(first);
  vi.advanceTimersByTime(4000);
  expect(t.notifyOnce.error("No se pudo escribir", "cerrada")).not.toBe(first); // another detail is another toast
  vi.advanceTimersByTime(4000); // the repeat kept the first one up past its own 9000 ms
  expect(t.store.getState().toasts.map((x) => [x.id, x.detail])).toEqual([[first, "ocupada"], [first + 1, "cerrada"]]);
  vi.advanceTimersByTime(1000);
  expect(t.store.getState().toasts.map((x) => x.detail)).toEqual(["cerrada"]);
  expect(t.notifyOnce.error("No se pudo escribir", "ocupada")).not.toBe(first);
  expect(t.store.getState().toasts).toHaveLength(2);
});

it("withProgress ends as success, as nothing, or as an error toast that passes the failure on", async () => {
  const t = createToasts();
  await expect(t.withProgress("Creando", async () => 7, "Creado")).resolves.toBe(7);
  expect(t.store.getState().toasts.map((x) => [x.kind, x.title])).toEqual([["success", "Creado"]]);
  await t.withProgress("Otro", async () => 1);
  expect(t.store.getState().toasts).toHaveLength(1);
  const failure = new Error("sin permiso");
  await expect(t.withProgress("Creando el PR", () => Promise.reject(failure))).rejects.toBe(failure);
  expect(t.store.getState().toasts.at(-1)).toMatchObject({ kind: "error", title: "Creando el PR: falló", detail: "sin permiso" });
});

it("answers an open dialog with nothing when another opens; confirmAction is true only for ok", async () => {
  const d = createDialogs();
  const first = d.showDialog("uno");
  const second = d.confirmAction("¿Borrar?", "Se pierde", "Borrar", true);
  await expect(first).resolves.toBeUndefined();
  const shown = d.store.getState().request!;
  expect(shown.icon).toBe("warning");
  expect(shown.buttons).toEqual([{ id: "cancel", label: "Cancelar" }, { id: "ok", label: "Borrar", danger: true }]);
  d.answerDialog("ok");
  await expect(second).resolves.toBe(true);
  const third = d.confirmAction("¿Seguir?", "", "Seguir");
  expect(d.store.getState().request?.icon).toBe("question");
  d.answerDialog("cancel");
  await expect(third).resolves.toBe(false);
});

it("moves the menu focus over enabled items, wrapping", () => {
  const run = () => {};
  const items: MenuItem[] = [{ label: "a", run }, { separator: true }, { label: "b", run, disabled: true }, { label: "c", run }];
  const cases: Array<[number, 1 | -1, number]> = [[-1, 1, 0], [-1, -1, 3], [0, 1, 3], [3, 1, 0], [0, -1, 3]];
  for (const [from, step, want] of cases) expect(moveMenuFocus(items, from, step)).toBe(want);
  expect(moveMenuFocus([{ separator: true }], -1, 1)).toBe(-1);
  const m = createMenus();
  const event = { preventDefault: vi.fn(), clientX: 5, clientY: 6 };
  m.openContextMenu(event, items);
  expect(event.preventDefault).toHaveBeenCalled();
  expect(m.store.getState().menu).toMatchObject({ x: 5, y: 6 });
});

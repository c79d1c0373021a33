// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import { ContextMenuHost, DialogHost, Select, Stepper, ToastStack, menus, dialogs, toasts } from "./index";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  menus.closeMenu();
  dialogs.answerDialog(undefined);
});

const key = (k: string) => fireEvent.keyDown(window, { key: k });

it("runs the context menu from the keyboard over enabled items, and closes on Escape", () => {
  const ran: string[] = [];
  const { container } = render(<ContextMenuHost />);
  act(() =>
    menus.openMenuAt(10, 10, [
      { label: "Uno", run: () => ran.push("uno") },
      { separator: true },
      { label: "Dos", disabled: true, run: () => ran.push("dos") },
      { label: "Tres", keys: "ctrl+t", run: () => ran.push("tres") },
    ]),
  );
  act(() => key("ArrowUp"));
  expect(container.querySelector(".context-menu-item.focused")?.textContent).toBe("TresCtrl+T");
  act(() => key("ArrowDown"));
  act(() => key("ArrowDown"));
  act(() => key("Enter"));
  expect(ran).toEqual(["tres"]);
  expect(container.querySelector(".context-menu")).toBeNull();
  act(() => menus.openMenuAt(10, 10, [{ label: "Uno", run: () => ran.push("uno") }]));
  act(() => key("Escape"));
  expect(container.querySelector(".context-menu")).toBeNull();
  expect(ran).toEqual(["tres"]);
});

it("answers the dialog with nothing on Escape, and marks the confirming button", async () => {
  const { container } = render(<DialogHost />);
  let answer: Promise<boolean> = Promise.resolve(true);
  act(() => {
    answer = dialogs.confirmAction("¿Descartar?", "Se pierden los cambios", "Descartar", true);
  });
  expect(container.querySelector(".primary-choice")?.textContent).toBe("Descartar");
  act(() => key("Escape"));
  await expect(answer).resolves.toBe(false);
  expect(container.querySelector(".dialog")).toBeNull();
});

it("shows toasts with their actions; an action dismisses its toast first", () => {
  const run = vi.fn(() => expect(toasts.store.getState().toasts).toHaveLength(0));
  const { container } = render(<ToastStack />);
  act(() => void toasts.pushToast({ kind: "warning", title: "Cambió en disco", actions: [{ label: "Recargar", primary: true, run }] }));
  expect(container.querySelector(".toast.toast-warning .toast-title")?.textContent).toBe("Cambió en disco");
  act(() => fireEvent.click(container.querySelector(".small-button.primary")!));
  expect(run).toHaveBeenCalledOnce();
});

it("opens a select from the keyboard on the chosen option and chooses with Enter", () => {
  // jsdom lays nothing out: a trigger of no size at 0,0 counts as scrolled out of the window.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ left: 20, top: 20, width: 100, height: 24, right: 120, bottom: 44, x: 20, y: 20, toJSON: () => ({}) });
  const chosen: string[] = [];
  const options = [{ value: "a", label: "Alfa" }, { value: "b", label: "Beta" }, { value: "c", label: "Gama" }];
  const { getByRole } = render(<Select value="b" options={options} onChange={(v) => chosen.push(v)} />);
  const trigger = getByRole("button");
  act(() => fireEvent.keyDown(trigger, { key: "ArrowDown" }));
  expect(document.querySelector(".select-option.active")?.textContent).toBe("Beta");
  act(() => fireEvent.keyDown(trigger, { key: "ArrowDown" }));
  act(() => fireEvent.keyDown(trigger, { key: "ArrowDown" }));
  act(() => fireEvent.keyDown(trigger, { key: "Enter" }));
  expect(chosen).toEqual(["c"]);
  expect(document.querySelector(".select-menu")).toBeNull();
});

it("steps within bounds and reads typed digits", () => {
  const values: number[] = [];
  const { getByLabelText, container } = render(<Stepper value={1} min={1} max={10} onChange={(v) => values.push(v)} suffix="min" />);
  expect((getByLabelText("Menos") as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(getByLabelText("Más"));
  fireEvent.change(container.querySelector("input")!, { target: { value: "4x2" } });
  fireEvent.change(container.querySelector("input")!, { target: { value: "" } });
  expect(values).toEqual([2, 10]);
});

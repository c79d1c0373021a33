// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { DESKTOP_ACTIVITY, DESKTOP_CHANGED, type ActivityEntry, type DesktopStatus } from "../../bridge/desktop";
import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { desktopStatusOf } from "../../common/desktop/testing/desktopStatus";
import { PcItem } from "./PcItem";

let bridge: FakeBridge;
let status: DesktopStatus;
beforeEach(() => {
  vi.useFakeTimers({ now: 1_800_000_000_000 });
  status = desktopStatusOf();
  bridge = new FakeBridge().command("desktop_status", () => structuredClone(status));
  window.__PELLMORANE__ = bridge;
});
afterEach(() => {
  cleanup();
  delete window.__PELLMORANE__;
  vi.useRealTimers();
});

// The program logs the action, then announces it: later reads include it.
function logAction(entry: ActivityEntry) {
  status.activity = [entry, ...status.activity];
  act(() => bridge.emit(DESKTOP_ACTIVITY, entry));
}
const flush = () => act(async () => { await vi.advanceTimersByTimeAsync(0); });
const label = (view: ReturnType<typeof render>) => view.container.querySelector(".pc-item")?.textContent ?? null;

it("follows control: hidden when off, in use for 20 s after an agent action, never for the user's stop", async () => {
  status.enabled = false;
  const view = render(<PcItem open={() => {}} />);
  await flush();
  expect(label(view)).toBeNull();

  status.enabled = true;
  act(() => bridge.emit(DESKTOP_CHANGED, null));
  await flush();
  expect(label(view)).toBe("PC");

  logAction({ at: Date.now(), channel: "desktop", tool: "click", summary: "clic en Guardar", ok: true });
  expect(label(view)).toBe("usando la PC");
  expect(view.container.querySelector(".pc-item")!.getAttribute("title")).toBe("El agente: clic en Guardar");
  await act(async () => { await vi.advanceTimersByTimeAsync(19_000); });
  expect(label(view)).toBe("usando la PC");
  await act(async () => { await vi.advanceTimersByTimeAsync(1_001); });
  expect(label(view)).toBe("PC");

  logAction({ at: Date.now(), channel: "desktop", tool: "stop", summary: "el usuario detuvo todo", ok: true });
  expect(label(view)).toBe("PC");

  status.paused = true;
  await act(async () => { await vi.advanceTimersByTimeAsync(15_000); }); // the status bar's period
  expect(label(view)).toBe("PC en pausa");

  view.unmount();
  expect([bridge.listenerCount(DESKTOP_ACTIVITY), bridge.listenerCount(DESKTOP_CHANGED), vi.getTimerCount()]).toEqual([0, 0, 0]);
});

it("drops activity that comes before the first read", async () => {
  let answer!: (s: DesktopStatus) => void;
  bridge.command("desktop_status", () => new Promise<DesktopStatus>((r) => (answer = r)));
  const view = render(<PcItem open={() => {}} />);
  await flush();
  act(() => bridge.emit(DESKTOP_ACTIVITY, { at: Date.now(), channel: "desktop", tool: "click", summary: "antes", ok: true }));
  await act(async () => answer(structuredClone(status)));
  expect(label(view)).toBe("PC");
});

import { expect, it } from "vitest";

import { createZoomStore } from "./zoomStore";

function store(stored: unknown) {
  const saved: number[] = [];
  const applied: number[] = [];
  const zoom = createZoomStore({ load: () => stored, save: (l) => saved.push(l), applyLevel: (l) => applied.push(l) });
  return { zoom, saved, applied };
}

it("reads a stored zoom clamped to 0.5-3, anything not a finite number as 1", () => {
  const cases: Array<[unknown, number]> = [[1.5, 1.5], ["1.5", 1], [NaN, 1], [null, 1], [99, 3], [-1, 0.5], [1.234, 1.23], [Infinity, 1]];
  for (const [stored, level] of cases) expect(store(stored).zoom.getState().level, String(stored)).toBe(level);
});

it("steps by a tenth within the bounds, stores and applies each change", () => {
  const { zoom, saved, applied } = store(2.95);
  zoom.getState().zoomIn();
  expect(zoom.getState().level).toBe(3);
  zoom.getState().zoomIn();
  zoom.getState().set(0.55);
  zoom.getState().zoomOut();
  zoom.getState().zoomOut();
  zoom.getState().set(1.005);
  zoom.getState().reset();
  expect(saved).toEqual([3, 3, 0.55, 0.5, 0.5, 1, 1]);
  expect(applied).toEqual(saved);
  zoom.getState().set(1.1);
  zoom.getState().zoomIn();
  expect(zoom.getState().level).toBe(1.2);
});

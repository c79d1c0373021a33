import { expect, it } from "vitest";

import { menuPlacement, popupPlacement, triggerGone } from "./placement";

const win = { width: 1000, height: 600 };

it("opens a popup below its trigger, above it near the bottom, inside the side margins", () => {
  const cases: Array<{ name: string; trigger: [number, number, number, number]; popup: [number, number]; want: { left: number; top: number } }> = [
    { name: "below", trigger: [100, 100, 120, 24], popup: [200, 300], want: { left: 100, top: 128 } },
    { name: "exactly fits", trigger: [100, 100, 120, 24], popup: [200, 464], want: { left: 100, top: 128 } },
    { name: "above", trigger: [100, 500, 120, 24], popup: [200, 300], want: { left: 100, top: 196 } },
    { name: "above but not past the top", trigger: [100, 300, 120, 24], popup: [200, 500], want: { left: 100, top: 8 } },
    { name: "right margin", trigger: [900, 100, 80, 24], popup: [200, 100], want: { left: 792, top: 128 } },
    { name: "left margin", trigger: [2, 100, 80, 24], popup: [200, 100], want: { left: 8, top: 128 } },
    { name: "as wide as a wide trigger", trigger: [700, 100, 400, 24], popup: [100, 100], want: { left: 592, top: 128 } },
  ];
  for (const c of cases) {
    const [left, top, width, height] = c.trigger;
    const got = popupPlacement({ left, top, width, height }, { width: c.popup[0], height: c.popup[1] }, win);
    expect({ left: got.left, top: got.top }, c.name).toEqual(c.want);
  }
  expect(triggerGone({ left: 10, top: -30, width: 50, height: 24 }, win)).toBe(true);
  expect(triggerGone({ left: 10, top: -20, width: 50, height: 24 }, win)).toBe(false);
});

it("keeps a context menu inside the window", () => {
  const cases: Array<[number, number, [number, number], { left: number; top: number }]> = [
    [100, 100, [220, 200], { left: 100, top: 100 }],
    [950, 100, [220, 200], { left: 772, top: 100 }],
    [100, 500, [220, 200], { left: 100, top: 300 }],
    [100, 300, [220, 700], { left: 100, top: 8 }],
  ];
  for (const [x, y, [width, height], want] of cases) expect(menuPlacement(x, y, { width, height }, win)).toEqual(want);
});

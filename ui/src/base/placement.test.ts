import { expect, it } from "vitest";

import { menuPlacement, popupPlacement, quotaPlacement, toastPlacement, triggerGone } from "./placement";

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

it("puts the toast stack where it covers neither the agent panel's cards nor its composer", () => {
  const cases: Array<[string, Parameters<typeof toastPlacement>[1], ReturnType<typeof toastPlacement>]> = [
    ["no agent panel: the window's corner", null, { right: 16, top: null, bottom: 36 }],
    ["panel on the right: left of it", { left: 980, tabBarBottom: 74, fills: false }, { right: 476, top: null, bottom: 36 }],
    ["panel filling the window: under its tab bar", { left: 48, tabBarBottom: 74, fills: true }, { right: 16, top: 82, bottom: 36 }],
    ["no room beside the panel: under its tab bar", { left: 300, tabBarBottom: 74, fills: false }, { right: 16, top: 82, bottom: 36 }],
  ];
  for (const [name, agent, expected] of cases) expect(toastPlacement({ width: 1440, height: 900 }, agent), name).toEqual(expected);
});

it("places the quota popover right-aligned above its anchor, inside the margins", () => {
  const popover = { width: 300, height: 200 };
  const cases: Array<[string, { left: number; top: number; width: number; height: number }, { left: number; top: number }]> = [
    ["room everywhere", { left: 600, top: 578, width: 80, height: 22 }, { left: 380, top: 370 }],
    ["anchor at the right edge", { left: 950, top: 578, width: 80, height: 22 }, { left: 692, top: 370 }],
    ["anchor at the left edge", { left: 10, top: 578, width: 80, height: 22 }, { left: 8, top: 370 }],
    ["too tall for the space above", { left: 600, top: 100, width: 80, height: 22 }, { left: 380, top: 8 }],
  ];
  for (const [name, anchor, want] of cases) expect(quotaPlacement(anchor, popover, win), name).toEqual(want);
  expect(quotaPlacement({ left: 0, top: 50, width: 10, height: 10 }, { width: 2000, height: 900 }, win)).toEqual({ left: 8, top: 8 });
});

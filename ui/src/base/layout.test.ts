import { expect, it } from "vitest";

import {
  LAYOUT_DEFAULTS,
  dragAgentWidth,
  dragPanelHeight,
  dragSidebarWidth,
  fitSizes,
  readStoredLayout,
  storedFields,
  viewportOf,
  type Layout,
} from "./layout";

const layout = (fields: Partial<Layout> = {}): Layout => ({ ...LAYOUT_DEFAULTS, ...fields });

it("fitting the sizes to the window", () => {
  type Row = { name: string; layout: Partial<Layout>; width: number; height?: number; side: number; agent: number; panel?: number };
  const cases: Row[] = [
    { name: "980-px window with defaults", layout: {}, width: 980, side: 270, agent: 354 },
    { name: "1480-px window with defaults", layout: {}, width: 1480, side: 270, agent: 460 },
    { name: "stored side 900 in 1480 px", layout: { sidebarWidth: 900 }, width: 1480, side: 640, agent: 460 },
    { name: "stored side 900 in 980 px: agent yields first", layout: { sidebarWidth: 900 }, width: 980, side: 304, agent: 320 },
    { name: "too small for both minimums", layout: {}, width: 700, side: 180, agent: 320 },
    { name: "side under its minimum", layout: { sidebarWidth: 20 }, width: 1480, side: 180, agent: 460 },
    { name: "agent over 0.72 of the width", layout: { agentWidth: 1400, sidebarVisible: false }, width: 1480, side: 270, agent: 1066 },
    { name: "only the side bar, room limits it", layout: { agentVisible: false, sidebarWidth: 640 }, width: 980, side: 628, agent: 460 },
    { name: "only the side bar, minimum wins", layout: { agentVisible: false }, width: 400, side: 180, agent: 460 },
    { name: "only the agent panel, room limits it", layout: { sidebarVisible: false, agentWidth: 700 }, width: 980, side: 270, agent: 628 },
    { name: "only the agent panel, minimum wins", layout: { sidebarVisible: false }, width: 500, side: 270, agent: 320 },
    { name: "hidden regions keep their sizes", layout: { sidebarVisible: false, agentVisible: false, sidebarWidth: 900, agentWidth: 10 }, width: 980, side: 900, agent: 10 },
    { name: "non-finite sizes take defaults", layout: { sidebarWidth: Number.NaN, agentWidth: Number.POSITIVE_INFINITY, panelHeight: Number.NaN }, width: 1480, height: 920, side: 270, agent: 460, panel: 260 },
    { name: "fractions are rounded", layout: { sidebarWidth: 270.4, agentWidth: 460.6, panelHeight: 200.5 }, width: 1480, height: 920, side: 270, agent: 461, panel: 201 },
    { name: "panel over H - 200", layout: { panelHeight: 900 }, width: 1480, height: 620, side: 270, agent: 460, panel: 420 },
    { name: "panel under its minimum", layout: { panelHeight: 10 }, width: 1480, height: 920, side: 270, agent: 460, panel: 120 },
    { name: "panel in a very low window: minimum wins", layout: {}, width: 1480, height: 250, side: 270, agent: 460, panel: 120 },
  ];
  for (const c of cases) {
    const fitted = fitSizes(layout(c.layout), { width: c.width, height: c.height ?? 920 });
    expect(fitted.sidebarWidth, `${c.name}: side`).toBe(c.side);
    expect(fitted.agentWidth, `${c.name}: agent`).toBe(c.agent);
    if (c.panel !== undefined) expect(fitted.panelHeight, `${c.name}: panel`).toBe(c.panel);
  }
});

it("sizes during a drag leave the editor its 300 px", () => {
  const viewport = { width: 1480, height: 920 };
  const cases: Array<{ name: string; drag: () => number; result: number }> = [
    { name: "side within bounds", drag: () => dragSidebarWidth(layout(), viewport, 300.4), result: 300 },
    { name: "side over 640", drag: () => dragSidebarWidth(layout({ agentVisible: false }), viewport, 900), result: 640 },
    // 1480 - (48 + 4 + 4) - 460 - 300 = 664 > 640; with a 700-px agent panel: 424.
    { name: "side limited by the agent panel", drag: () => dragSidebarWidth(layout({ agentWidth: 700 }), viewport, 600), result: 424 },
    { name: "side minimum wins", drag: () => dragSidebarWidth(layout({ agentWidth: 1000 }), viewport, 500), result: 180 },
    { name: "side under 180", drag: () => dragSidebarWidth(layout(), viewport, 50), result: 180 },
    // 1480 - 56 - 270 - 300 = 854 < 0.72 * 1480 = 1065.6.
    { name: "agent limited by the side bar", drag: () => dragAgentWidth(layout(), viewport, 1000), result: 854 },
    { name: "agent limited by 0.72 of the width", drag: () => dragAgentWidth(layout({ sidebarVisible: false }), viewport, 1400), result: 1066 },
    { name: "agent minimum wins", drag: () => dragAgentWidth(layout({ sidebarWidth: 640 }), { width: 980, height: 920 }, 900), result: 320 },
    { name: "agent under 320", drag: () => dragAgentWidth(layout(), viewport, 100), result: 320 },
    { name: "panel within bounds", drag: () => dragPanelHeight(viewport, 333.3), result: 333 },
    { name: "panel over H - 200", drag: () => dragPanelHeight(viewport, 900), result: 720 },
    { name: "panel under 120", drag: () => dragPanelHeight(viewport, 10), result: 120 },
  ];
  for (const c of cases) expect(c.drag(), c.name).toBe(c.result);
});

it("a stored layout is merged over the defaults, field by field", () => {
  const cases: Array<{ name: string; stored: unknown; expected: Partial<Layout> }> = [
    { name: "nothing stored", stored: null, expected: {} },
    { name: "not an object", stored: "layout", expected: {} },
    { name: "a list", stored: [1, 2], expected: {} },
    { name: "width as text", stored: { sidebarWidth: "300", agentWidth: 500 }, expected: { agentWidth: 500 } },
    { name: "width null", stored: { panelHeight: null }, expected: {} },
    { name: "unknown view", stored: { activeView: "debug", panelTab: "output" }, expected: { panelTab: "output" } },
    { name: "flag as text", stored: { sidebarVisible: "false", agentVisible: false }, expected: { agentVisible: false } },
    { name: "focusChat is never read", stored: { focusChat: true, panelMaximized: true }, expected: { panelMaximized: true } },
    {
      name: "every field",
      stored: {
        sidebarVisible: false, sidebarWidth: 333, activeView: "routines", panelVisible: true, panelHeight: 300,
        panelTab: "output", agentVisible: false, agentWidth: 600, panelMaximized: true, extra: 1,
      },
      expected: {
        sidebarVisible: false, sidebarWidth: 333, activeView: "routines", panelVisible: true, panelHeight: 300,
        panelTab: "output", agentVisible: false, agentWidth: 600, panelMaximized: true,
      },
    },
  ];
  for (const c of cases) expect(readStoredLayout(c.stored), c.name).toEqual({ ...LAYOUT_DEFAULTS, ...c.expected });
});

it("the stored fields are the nine without focusChat, and the page's size falls back to 1280 x 800", () => {
  expect(Object.keys(storedFields(layout({ focusChat: true })))).toEqual([
    "sidebarVisible", "sidebarWidth", "activeView", "panelVisible", "panelHeight", "panelTab", "agentVisible",
    "agentWidth", "panelMaximized",
  ]);
  expect(viewportOf(undefined, 0)).toEqual({ width: 1280, height: 800 });
  expect(viewportOf(Number.NaN, 700)).toEqual({ width: 1280, height: 700 });
  expect(viewportOf(980, 620)).toEqual({ width: 980, height: 620 });
});

import { afterEach, describe, expect, it, vi } from "vitest";

import { LAYOUT_DEFAULTS, type Layout, type Viewport } from "../../base/layout";
import { MemoryStorage } from "../../bridge/testing/memoryStorage";
import { createLayoutStore, type LayoutState } from "./layoutStore";
import { watchViewport } from "./watchViewport";

const KEY = "pellmorane:layout.v2";

// A page with this storage and window size; the store is wired to the real loadSetting/saveSetting.
function page(stored?: string, size: Viewport = { width: 1480, height: 920 }) {
  const storage = new MemoryStorage();
  if (stored !== undefined) storage.items.set(KEY, stored);
  const viewport = { ...size };
  vi.stubGlobal("window", { localStorage: storage, innerWidth: viewport.width, innerHeight: viewport.height });
  return { storage, viewport, store: () => createLayoutStore({ viewport: () => viewport }) };
}

const fields = (state: LayoutState): Layout => {
  const { sidebarVisible, sidebarWidth, activeView, panelVisible, panelHeight, panelTab, agentVisible, agentWidth, panelMaximized, focusChat } = state;
  return { sidebarVisible, sidebarWidth, activeView, panelVisible, panelHeight, panelTab, agentVisible, agentWidth, panelMaximized, focusChat };
};

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("at start", () => {
  it("reads the stored layout over the defaults, forces focusChat off and fits the sizes", () => {
    const cases: Array<{ name: string; stored?: string; width: number; expected: Partial<Layout> }> = [
      { name: "nothing stored, 1480 px", width: 1480, expected: {} },
      { name: "nothing stored, 980 px", width: 980, expected: { sidebarWidth: 270, agentWidth: 354 } },
      { name: "side 900 in 1480 px", stored: '{"sidebarWidth":900}', width: 1480, expected: { sidebarWidth: 640 } },
      { name: "side 900 in 980 px", stored: '{"sidebarWidth":900}', width: 980, expected: { sidebarWidth: 304, agentWidth: 320 } },
      { name: "width stored as text", stored: '{"sidebarWidth":"300","agentWidth":500}', width: 1480, expected: { agentWidth: 500 } },
      { name: "focusChat stored on", stored: '{"focusChat":true,"agentVisible":false}', width: 1480, expected: { agentVisible: false } },
      { name: "unparsable JSON", stored: '{"sidebarWidth":', width: 1480, expected: {} },
      { name: "stored list", stored: "[300]", width: 1480, expected: {} },
    ];
    for (const c of cases) {
      const { store } = page(c.stored, { width: c.width, height: 920 });
      expect(fields(store().getState()), c.name).toEqual({ ...LAYOUT_DEFAULTS, ...c.expected });
    }
  });

  it("a page that reports no size is fitted as 1280 x 800", () => {
    vi.stubGlobal("window", { localStorage: new MemoryStorage() });
    const state = createLayoutStore().getState();
    // 1280 - 56 - 300 = 924 of room: 270 + 460 fit; panel 260 within [120, 600].
    expect([state.sidebarWidth, state.agentWidth, state.panelHeight]).toEqual([270, 460, 260]);
    vi.stubGlobal("window", { localStorage: new MemoryStorage(), innerWidth: 980, innerHeight: 620 });
    expect(createLayoutStore().getState().agentWidth).toBe(354);
  });
});

describe("operations", () => {
  type Op = (s: LayoutState) => void;
  const cases: Array<{ name: string; from?: Partial<Layout>; width?: number; ops: Op[]; expected: Partial<Layout> }> = [
    { name: "toggleSidebar hides", ops: [(s) => s.toggleSidebar()], expected: { sidebarVisible: false } },
    { name: "toggleSidebar twice", ops: [(s) => s.toggleSidebar(), (s) => s.toggleSidebar()], expected: {} },
    { name: "showView of the shown view hides the side bar", ops: [(s) => s.showView("explorer")], expected: { sidebarVisible: false } },
    { name: "showView from a command keeps it shown", ops: [(s) => s.showView("explorer", false)], expected: {} },
    { name: "showView of another view", ops: [(s) => s.showView("search")], expected: { activeView: "search" } },
    {
      name: "showView with the side bar hidden shows it",
      from: { sidebarVisible: false },
      ops: [(s) => s.showView("explorer")],
      expected: {},
    },
    { name: "togglePanel shows", from: { focusChat: true }, ops: [(s) => s.togglePanel()], expected: { panelVisible: true } },
    {
      name: "hiding while maximised, then showing: normal height",
      ops: [(s) => s.togglePanelMaximized(), (s) => s.togglePanel(), (s) => s.togglePanel()],
      expected: { panelVisible: true, panelMaximized: false },
    },
    {
      name: "showing again without hiding keeps maximisation",
      ops: [(s) => s.togglePanelMaximized(), (s) => s.showPanel("output")],
      expected: { panelVisible: true, panelMaximized: true, panelTab: "output" },
    },
    {
      name: "togglePanel shows and keeps an earlier maximisation",
      from: { panelMaximized: true },
      ops: [(s) => s.togglePanel()],
      expected: { panelVisible: true, panelMaximized: true },
    },
    { name: "showPanel clears focusChat", from: { focusChat: true }, ops: [(s) => s.showPanel("terminal")], expected: { panelVisible: true } },
    { name: "togglePanelMaximized twice", ops: [(s) => s.togglePanelMaximized(), (s) => s.togglePanelMaximized()], expected: { panelVisible: true } },
    { name: "toggleAgent flips", ops: [(s) => s.toggleAgent()], expected: { agentVisible: false } },
    { name: "toggleAgent(true) when shown", ops: [(s) => s.toggleAgent(true)], expected: {} },
    { name: "hiding the agent clears focusChat", from: { focusChat: true }, ops: [(s) => s.toggleAgent(false)], expected: { agentVisible: false } },
    {
      name: "toggleFocusChat on shows the agent panel",
      from: { agentVisible: false },
      ops: [(s) => s.toggleFocusChat()],
      expected: { focusChat: true },
    },
    { name: "toggleFocusChat(false) when off", ops: [(s) => s.toggleFocusChat(false)], expected: {} },
    { name: "toggleFocusChat twice", ops: [(s) => s.toggleFocusChat(), (s) => s.toggleFocusChat()], expected: {} },
    {
      name: "preset agent: 0.62 of the width, no side bar",
      from: { focusChat: true },
      ops: [(s) => s.applyPreset("agent")],
      expected: { sidebarVisible: false, agentWidth: 918 },
    },
    {
      name: "preset agent in 980 px is fitted",
      width: 980,
      ops: [(s) => s.applyPreset("agent")],
      expected: { sidebarVisible: false, agentWidth: 608 },
    },
    { name: "preset code", from: { sidebarVisible: false, focusChat: true }, ops: [(s) => s.applyPreset("code")], expected: { agentVisible: false } },
    {
      name: "preset review",
      from: { agentVisible: false, sidebarWidth: 300 },
      ops: [(s) => s.applyPreset("review")],
      expected: { activeView: "scm", agentWidth: 400, sidebarWidth: 300 },
    },
    {
      name: "preset balanced restores widths",
      from: { sidebarVisible: false, sidebarWidth: 500, agentWidth: 700 },
      ops: [(s) => s.applyPreset("balanced")],
      expected: {},
    },
    { name: "unknown preset is balanced", from: { agentWidth: 700 }, ops: [(s) => s.applyPreset("whatever")], expected: {} },
    {
      name: "showing the agent panel refits the side bar",
      width: 980,
      from: { agentVisible: false, sidebarWidth: 600 },
      ops: [(s) => s.toggleAgent(true)],
      expected: { sidebarWidth: 304, agentWidth: 320 },
    },
    { name: "setSidebarWidth is clamped", ops: [(s) => s.setSidebarWidth(900)], expected: { sidebarWidth: 640 } },
    { name: "setAgentWidth is clamped", ops: [(s) => s.setAgentWidth(1000)], expected: { agentWidth: 854 } },
    { name: "setPanelHeight is clamped", ops: [(s) => s.setPanelHeight(10)], expected: { panelHeight: 120 } },
    { name: "a drag to no number changes nothing", ops: [(s) => s.setSidebarWidth(Number.NaN)], expected: {} },
  ];

  it("each operation, from a stored layout, in its window", () => {
    for (const c of cases) {
      const { storage, store } = page(undefined, { width: c.width ?? 1480, height: 920 });
      const api = store();
      api.setState(c.from ?? {});
      for (const op of c.ops) op(api.getState());

      const expected = { ...LAYOUT_DEFAULTS, ...(c.width === 980 ? { agentWidth: 354 } : {}), ...c.expected };
      expect(fields(api.getState()), c.name).toEqual(expected);
      const { focusChat: _, ...stored } = expected;
      if (storage.items.has(KEY)) expect(JSON.parse(storage.items.get(KEY) ?? ""), c.name).toEqual(stored);
    }
  });
});

describe("fitting to the window", () => {
  it("visibility changes refit, showPanel and togglePanelMaximized don't, fitToViewport does", () => {
    const { viewport, store } = page();
    const api = store();
    viewport.width = 980;
    api.getState().showPanel("output");
    api.getState().togglePanelMaximized();
    expect(api.getState().agentWidth).toBe(460);
    api.getState().fitToViewport();
    expect(api.getState().agentWidth).toBe(354);

    viewport.width = 1480;
    api.getState().setAgentWidth(800);
    viewport.width = 980;
    api.getState().toggleSidebar();
    // Only the agent panel: at most max(320, 980 - 52 - 300).
    expect(api.getState().agentWidth).toBe(628);
  });

  it("watchViewport refits on resize until stopped", () => {
    const { viewport, store } = page();
    const api = store();
    const target = new EventTarget();
    viewport.width = 980;

    const stop = watchViewport(api, target);
    expect(api.getState().agentWidth).toBe(354);
    viewport.width = 1480;
    api.getState().setAgentWidth(700);
    viewport.width = 1100;
    target.dispatchEvent(new Event("resize"));
    // 1100 - 56 - 300 = 744 of room: the agent panel yields 700 + 270 - 744 = 226.
    expect(api.getState().agentWidth).toBe(474);
    stop();
    viewport.width = 980;
    target.dispatchEvent(new Event("resize"));
    expect(api.getState().agentWidth).toBe(474);
  });
});

describe("persistence", () => {
  it("every change writes the nine fields; focusChat alone writes nothing", () => {
    const { storage, store } = page();
    const api = store();
    expect(storage.items.has(KEY)).toBe(false);

    api.getState().toggleFocusChat(true);
    expect(storage.items.has(KEY)).toBe(false);
    api.getState().setPanelHeight(300);
    expect(JSON.parse(storage.items.get(KEY) ?? "")).toEqual({
      sidebarVisible: true, sidebarWidth: 270, activeView: "explorer", panelVisible: false, panelHeight: 300,
      panelTab: "terminal", agentVisible: true, agentWidth: 460, panelMaximized: false,
    });

    const reopened = createLayoutStore({ viewport: () => ({ width: 1480, height: 920 }) }).getState();
    expect(reopened.panelHeight).toBe(300);
    expect(reopened.focusChat).toBe(false);
  });

  it("a full storage leaves the store working", () => {
    const { storage, store } = page('{"panelHeight":333}');
    storage.failWrites = true;
    const api = store();
    api.getState().togglePanel();
    expect(api.getState().panelVisible).toBe(true);
    expect(storage.items.get(KEY)).toBe('{"panelHeight":333}');
  });
});

// The workbench layout: which regions show and how large they are, fitted to the window.

export const SIDE_VIEWS = ["explorer", "search", "scm", "agents", "prs", "routines"] as const;
export type SideView = (typeof SIDE_VIEWS)[number];
export const PANEL_TABS = ["terminal", "output"] as const;
export type PanelTab = (typeof PANEL_TABS)[number];

// The fields kept between runs ("layout.v2").
export interface StoredLayout {
  sidebarVisible: boolean;
  sidebarWidth: number;
  activeView: SideView;
  panelVisible: boolean;
  panelHeight: number;
  panelTab: PanelTab;
  agentVisible: boolean;
  agentWidth: number;
  panelMaximized: boolean;
}

export interface Layout extends StoredLayout {
  // The agent panel takes the editor's place; never stored.
  focusChat: boolean;
}

export const LAYOUT_DEFAULTS: Readonly<Layout> = Object.freeze({
  sidebarVisible: true,
  sidebarWidth: 270,
  activeView: "explorer",
  panelVisible: false,
  panelHeight: 260,
  panelTab: "terminal",
  agentVisible: true,
  agentWidth: 460,
  panelMaximized: false,
  focusChat: false,
});

export const STORED_LAYOUT_FIELDS = [
  "sidebarVisible",
  "sidebarWidth",
  "activeView",
  "panelVisible",
  "panelHeight",
  "panelTab",
  "agentVisible",
  "agentWidth",
  "panelMaximized",
] as const satisfies ReadonlyArray<keyof StoredLayout>;

export const ACTIVITY_BAR_WIDTH = 48;
export const SASH_SIZE = 4;
export const EDITOR_MIN_WIDTH = 300;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 640;
export const AGENT_MIN_WIDTH = 320;
export const AGENT_MAX_SHARE = 0.72;
export const PANEL_MIN_HEIGHT = 120;
// The panel leaves at least this much of the window's height to the rest.
export const PANEL_HEIGHT_RESERVE = 200;
// The agent preset's share of the window width.
export const AGENT_PRESET_SHARE = 0.62;
export const REVIEW_PRESET_AGENT_WIDTH = 400;
// Used when the page reports no size.
export const FALLBACK_VIEWPORT: Readonly<Viewport> = Object.freeze({ width: 1280, height: 800 });

export interface Viewport {
  width: number;
  height: number;
}

// A page that reports no usable size gets the fallback one.
export function viewportOf(width: unknown, height: unknown): Viewport {
  return {
    width: usableSize(width) ? width : FALLBACK_VIEWPORT.width,
    height: usableSize(height) ? height : FALLBACK_VIEWPORT.height,
  };
}

function usableSize(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

const isSize = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The upper bound never falls under the lower one: in a too small window the lower bound wins.
export function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), Math.max(low, high));
}

// The stored object merged over the defaults: a field of the wrong type (a width written as text, an
// unknown view) keeps its default; `focusChat` is always off.
export function readStoredLayout(stored: unknown): Layout {
  const layout: Layout = { ...LAYOUT_DEFAULTS };
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return layout;
  const record = stored as Record<string, unknown>;
  for (const field of ["sidebarVisible", "panelVisible", "agentVisible", "panelMaximized"] as const) {
    if (typeof record[field] === "boolean") layout[field] = record[field];
  }
  for (const field of ["sidebarWidth", "panelHeight", "agentWidth"] as const) {
    if (isSize(record[field])) layout[field] = record[field];
  }
  if (SIDE_VIEWS.includes(record.activeView as SideView)) layout.activeView = record.activeView as SideView;
  if (PANEL_TABS.includes(record.panelTab as PanelTab)) layout.panelTab = record.panelTab as PanelTab;
  return layout;
}

export function storedFields(layout: Layout): StoredLayout {
  const stored = {} as Record<keyof StoredLayout, unknown>;
  for (const field of STORED_LAYOUT_FIELDS) stored[field] = layout[field];
  return stored as unknown as StoredLayout;
}

type Sizes = Pick<Layout, "sidebarVisible" | "sidebarWidth" | "agentVisible" | "agentWidth" | "panelHeight">;

// The three sizes re-clamped to the window. When both side regions don't fit beside the editor, the
// agent panel gives up room first (down to its minimum), then the side bar (down to its minimum).
export function fitSizes(layout: Sizes, viewport: Viewport): Pick<Layout, "sidebarWidth" | "agentWidth" | "panelHeight"> {
  const { width, height } = viewport;
  let side = isSize(layout.sidebarWidth) ? layout.sidebarWidth : LAYOUT_DEFAULTS.sidebarWidth;
  let agent = isSize(layout.agentWidth) ? layout.agentWidth : LAYOUT_DEFAULTS.agentWidth;
  if (layout.sidebarVisible) side = clamp(side, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH);
  if (layout.agentVisible) agent = clamp(agent, AGENT_MIN_WIDTH, AGENT_MAX_SHARE * width);

  const room =
    width -
    (ACTIVITY_BAR_WIDTH + (layout.sidebarVisible ? SASH_SIZE : 0) + (layout.agentVisible ? SASH_SIZE : 0)) -
    EDITOR_MIN_WIDTH;
  if (layout.sidebarVisible && layout.agentVisible) {
    let excess = side + agent - room;
    if (excess > 0) {
      const fromAgent = Math.min(excess, Math.max(0, agent - AGENT_MIN_WIDTH));
      agent -= fromAgent;
      excess -= fromAgent;
      side = Math.max(SIDEBAR_MIN_WIDTH, side - excess);
    }
  } else if (layout.sidebarVisible) {
    side = Math.min(side, Math.max(SIDEBAR_MIN_WIDTH, room));
  } else if (layout.agentVisible) {
    agent = Math.min(agent, Math.max(AGENT_MIN_WIDTH, room));
  }

  const panel = clamp(
    isSize(layout.panelHeight) ? layout.panelHeight : LAYOUT_DEFAULTS.panelHeight,
    PANEL_MIN_HEIGHT,
    height - PANEL_HEIGHT_RESERVE,
  );
  return { sidebarWidth: Math.round(side), agentWidth: Math.round(agent), panelHeight: Math.round(panel) };
}

// Sizes while a sash is dragged: the region may take what the editor and the other region leave.
export function dragSidebarWidth(layout: Sizes, viewport: Viewport, wanted: number): number {
  const others = ACTIVITY_BAR_WIDTH + SASH_SIZE + (layout.agentVisible ? SASH_SIZE + layout.agentWidth : 0);
  const high = Math.min(SIDEBAR_MAX_WIDTH, viewport.width - others - EDITOR_MIN_WIDTH);
  return Math.round(clamp(wanted, SIDEBAR_MIN_WIDTH, high));
}

export function dragAgentWidth(layout: Sizes, viewport: Viewport, wanted: number): number {
  const others = ACTIVITY_BAR_WIDTH + SASH_SIZE + (layout.sidebarVisible ? SASH_SIZE + layout.sidebarWidth : 0);
  const high = Math.max(
    AGENT_MIN_WIDTH,
    Math.min(AGENT_MAX_SHARE * viewport.width, viewport.width - others - EDITOR_MIN_WIDTH),
  );
  return Math.round(clamp(wanted, AGENT_MIN_WIDTH, high));
}

export function dragPanelHeight(viewport: Viewport, wanted: number): number {
  return Math.round(clamp(wanted, PANEL_MIN_HEIGHT, viewport.height - PANEL_HEIGHT_RESERVE));
}

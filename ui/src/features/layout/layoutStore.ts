// The layout store: which workbench regions show and how large they are. Sizes are fitted to the
// window at start, after every visibility change and on resize; the nine stored fields are written to
// "layout.v2" on every change.

import { createStore, type StoreApi } from "zustand/vanilla";

import {
  AGENT_PRESET_SHARE,
  LAYOUT_DEFAULTS,
  REVIEW_PRESET_AGENT_WIDTH,
  STORED_LAYOUT_FIELDS,
  dragAgentWidth,
  dragPanelHeight,
  dragSidebarWidth,
  fitSizes,
  readStoredLayout,
  storedFields,
  viewportOf,
  type Layout,
  type PanelTab,
  type SideView,
  type StoredLayout,
  type Viewport,
} from "../../base/layout";
import { SETTINGS } from "../../base/storageKeys";
import { loadSetting, saveSetting } from "../../bridge";

export type LayoutPreset = "agent" | "code" | "review" | "balanced";

export interface LayoutActions {
  toggleSidebar(): void;
  // With `toggle` (the default) and the side bar already showing `view`, hides the side bar.
  showView(view: SideView, toggle?: boolean): void;
  togglePanel(): void;
  showPanel(tab: PanelTab): void;
  togglePanelMaximized(): void;
  toggleAgent(visible?: boolean): void;
  toggleFocusChat(on?: boolean): void;
  // Any name but "agent", "code" and "review" is the balanced preset.
  applyPreset(name: LayoutPreset | string): void;
  setSidebarWidth(pixels: number): void;
  setAgentWidth(pixels: number): void;
  setPanelHeight(pixels: number): void;
  fitToViewport(): void;
}

export type LayoutState = Layout & LayoutActions;

export interface LayoutStoreOptions {
  // The page's inner size; 1280 x 800 where the page reports none.
  viewport?: () => Viewport;
  // The stored object ("layout.v2"), anything when missing or unreadable.
  load?: () => unknown;
  save?: (stored: StoredLayout) => void;
}

export function windowViewport(): Viewport {
  return typeof window === "undefined" ? viewportOf(undefined, undefined) : viewportOf(window.innerWidth, window.innerHeight);
}

export function createLayoutStore(options: LayoutStoreOptions = {}): StoreApi<LayoutState> {
  const viewport = options.viewport ?? windowViewport;
  const load = options.load ?? (() => loadSetting<unknown>(SETTINGS.layout.name, null));
  const save = options.save ?? ((stored: StoredLayout) => saveSetting(SETTINGS.layout.name, stored));

  const start = readStoredLayout(load());
  const store = createStore<LayoutState>()((set, get) => {
    // Applies a change, then refits the sizes to the window.
    const change = (next: Partial<Layout>) => {
      const merged = { ...pickLayout(get()), ...next };
      set({ ...next, ...fitSizes(merged, viewport()) });
    };
    return {
      ...start,
      ...fitSizes(start, viewport()),

      toggleSidebar: () => change({ sidebarVisible: !get().sidebarVisible }),
      showView: (view, toggle = true) => {
        const { sidebarVisible, activeView } = get();
        if (toggle && sidebarVisible && activeView === view) change({ sidebarVisible: false });
        else change({ activeView: view, sidebarVisible: true });
      },
      togglePanel: () => {
        if (get().panelVisible) change({ panelVisible: false, panelMaximized: false });
        else change({ panelVisible: true, focusChat: false });
      },
      showPanel: (tab) => set({ panelVisible: true, panelTab: tab, focusChat: false }),
      togglePanelMaximized: () => set({ panelMaximized: !get().panelMaximized, panelVisible: true }),
      toggleAgent: (visible) => {
        const next = visible ?? !get().agentVisible;
        change(next ? { agentVisible: true } : { agentVisible: false, focusChat: false });
      },
      toggleFocusChat: (on) => {
        const next = on ?? !get().focusChat;
        if (next === get().focusChat) return;
        change(next ? { focusChat: true, agentVisible: true } : { focusChat: false });
      },
      applyPreset: (name) => {
        if (name === "agent") {
          change({
            agentVisible: true,
            agentWidth: Math.round(AGENT_PRESET_SHARE * viewport().width),
            sidebarVisible: false,
            focusChat: false,
          });
        } else if (name === "code") {
          change({ agentVisible: false, sidebarVisible: true, focusChat: false });
        } else if (name === "review") {
          change({
            agentVisible: true,
            sidebarVisible: true,
            activeView: "scm",
            agentWidth: REVIEW_PRESET_AGENT_WIDTH,
            focusChat: false,
          });
        } else {
          change({
            agentVisible: true,
            sidebarVisible: true,
            agentWidth: LAYOUT_DEFAULTS.agentWidth,
            sidebarWidth: LAYOUT_DEFAULTS.sidebarWidth,
            focusChat: false,
          });
        }
      },
      setSidebarWidth: (pixels) => {
        if (Number.isFinite(pixels)) set({ sidebarWidth: dragSidebarWidth(get(), viewport(), pixels) });
      },
      setAgentWidth: (pixels) => {
        if (Number.isFinite(pixels)) set({ agentWidth: dragAgentWidth(get(), viewport(), pixels) });
      },
      setPanelHeight: (pixels) => {
        if (Number.isFinite(pixels)) set({ panelHeight: dragPanelHeight(viewport(), pixels) });
      },
      fitToViewport: () => set(fitSizes(get(), viewport())),
    };
  });

  store.subscribe((state, previous) => {
    if (STORED_LAYOUT_FIELDS.some((field) => state[field] !== previous[field])) save(storedFields(state));
  });
  return store;
}

function pickLayout(state: LayoutState): Layout {
  return { ...storedFields(state), focusChat: state.focusChat };
}

// The layout feature: the store every region reads through selectors, and the window-size hookup
// the workbench frame mounts once.

import { useEffect } from "react";
import { useStore } from "zustand";

import { createLayoutStore, type LayoutState } from "./layoutStore";
import { watchViewport } from "./watchViewport";

export { createLayoutStore, windowViewport, type LayoutActions, type LayoutPreset, type LayoutState, type LayoutStoreOptions } from "./layoutStore";
export { watchViewport, type ResizeSource } from "./watchViewport";

// The page's one layout store, created when the page loads.
export const layoutStore = createLayoutStore();

export function useLayout<T>(selector: (state: LayoutState) => T): T {
  return useStore(layoutStore, selector);
}

// Keeps the layout fitted to the window while the calling component is mounted.
export function useFitLayoutToWindow(): void {
  useEffect(() => watchViewport(layoutStore, window), []);
}

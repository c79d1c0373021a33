import type { StoreApi } from "zustand/vanilla";

import type { LayoutState } from "./layoutStore";

export interface ResizeSource {
  addEventListener(type: "resize", listener: () => void): void;
  removeEventListener(type: "resize", listener: () => void): void;
}

// Refits the layout on every resize of `target` (the window); returns the function that stops it.
export function watchViewport(store: StoreApi<LayoutState>, target: ResizeSource): () => void {
  const fit = () => store.getState().fitToViewport();
  target.addEventListener("resize", fit);
  fit();
  return () => target.removeEventListener("resize", fit);
}

import { useStore } from "zustand";

import { createZoomStore, type ZoomState } from "./zoomStore";

export { ZOOM_MAX, ZOOM_MIN, applyZoomLevel, clampZoom, createZoomStore, type ZoomOptions, type ZoomState } from "./zoomStore";

// The page's one zoom store.
export const zoomStore = createZoomStore();
export const useZoom = <T>(selector: (state: ZoomState) => T): T => useStore(zoomStore, selector);

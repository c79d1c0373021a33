// The interface zoom: a factor from 0.5 to 3 in hundredths, stored and applied on every change.

import { createStore, type StoreApi } from "zustand/vanilla";

import { SETTINGS } from "../../base/storageKeys";
import { inDesktopApp, loadSetting, saveSetting, setWebviewZoom } from "../../bridge";

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.1;

export function clampZoom(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  return Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value)) * 100) / 100;
}

export interface ZoomState {
  level: number;
  set(value: number): void;
  zoomIn(): void;
  zoomOut(): void;
  reset(): void;
  apply(): void;
}

export interface ZoomOptions {
  load?: () => unknown;
  save?: (level: number) => void;
  applyLevel?: (level: number) => void;
}

// Inside the program the web view zooms (failures ignored); in a plain browser the root element.
export function applyZoomLevel(level: number): void {
  if (inDesktopApp()) {
    // The level is kept and applied again at the next start; only a closing window refuses it.
    setWebviewZoom(level).catch(() => {});
  } else if (typeof document !== "undefined") {
    document.documentElement.style.setProperty("zoom", String(level));
  }
}

export function createZoomStore(options: ZoomOptions = {}): StoreApi<ZoomState> {
  const load = options.load ?? (() => loadSetting<unknown>(SETTINGS.viewZoom.name, SETTINGS.viewZoom.fallback));
  const save = options.save ?? ((level: number) => saveSetting(SETTINGS.viewZoom.name, level));
  const applyLevel = options.applyLevel ?? applyZoomLevel;
  return createStore<ZoomState>()((setState, get) => {
    const change = (value: number) => {
      const level = clampZoom(value);
      setState({ level });
      save(level);
      applyLevel(level);
    };
    return {
      level: clampZoom(load()),
      set: change,
      zoomIn: () => change(get().level + ZOOM_STEP),
      zoomOut: () => change(get().level - ZOOM_STEP),
      reset: () => change(1),
      apply: () => applyLevel(get().level),
    };
  });
}

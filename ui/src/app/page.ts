// The page's one boot, over the page's stores.
import { inDesktopApp } from "../bridge";
import { loadProject, projectStore } from "../features/project";
import { zoomStore } from "../features/zoom";
import { createBoot } from "./boot";

export const page = createBoot({
  applyZoom: () => zoomStore.getState().apply(),
  loadProject,
  root: () => projectStore.getState().root,
  inDesktopApp,
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  report: (hook, failure) => console.error(`[boot] ${hook}:`, failure),
});

export const { onBoot } = page;

// The main window's close, the quit flow and the start with the session, over the page's bridge.
import { desktopNotice } from "../attention";
import { buffers } from "../editor";
import { notify, showDialog } from "../widgets";
import { bridgeHubDeps, type HubDeps } from "./hubStore";

export { HUB_TEXTS, QUIT_EVENT, bridgeHubDeps, createHub, unsavedTitle, type HubApi, type HubDeps, type HubState, type Leaving } from "./hubStore";

// Everything the page's hub needs but the terminals, which the app hands in.
export const pageHubDeps: Omit<HubDeps, "closeAllTerminals"> = {
  ...bridgeHubDeps,
  info: (title, detail) => void notify.info(title, detail),
  error: (title, detail) => void notify.error(title, detail),
  showDialog,
  dirtyPaths: () => buffers.dirtyPaths(),
  saveAll: () => buffers.saveAll(),
  desktopNotice,
  report: (what, failure) => console.error(`[hub] ${what}:`, failure),
};


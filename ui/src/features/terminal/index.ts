// The terminal panel: the user's shells in xterm.js, fed by the program's terminals.
import "./terminal.css";

import { SETTINGS } from "../../base/storageKeys";
import { loadSetting, openUrl, saveSetting } from "../../bridge";
import { layoutStore } from "../layout";
import { projectStore } from "../project";
import { failedWith, FAILURE_TITLES, notify, notifyOnce } from "../widgets";
import { createXtermSurface } from "./surface";
import { bridgeTerminalDeps, createTerminals } from "./terminalStore";

export { TerminalView } from "./TerminalView";
export {
  bridgeTerminalDeps, createTerminals, exitLine, shellOf, terminalTitle, typedLine, TERMINAL_TEXTS,
  type NewTerminalOptions, type RunOptions, type TerminalDeps, type TerminalLine, type TerminalRecord, type TerminalState,
  type TerminalSurface, type TerminalsApi,
} from "./terminalStore";
export { isTerminalLink } from "./links";

export const terminals = createTerminals({
  ...bridgeTerminalDeps,
  createSurface: () => createXtermSurface((url) => void openUrl(url).catch(failedWith(FAILURE_TITLES.openLink))),
  root: () => projectStore.getState().root,
  loadDefaultShell: () => {
    const stored = loadSetting<unknown>(SETTINGS.terminalDefaultShell.name, SETTINGS.terminalDefaultShell.fallback);
    return typeof stored === "string" ? stored : null;
  },
  saveDefaultShell: (id) => saveSetting(SETTINGS.terminalDefaultShell.name, id),
  showPanel: () => layoutStore.getState().showPanel("terminal"),
  warn: (title) => notify.warning(title),
  toastError: (title, detail) => notify.error(title, detail),
  toastErrorOnce: (title, detail) => void notifyOnce.error(title, detail),
  now: () => Date.now(),
});

export const terminalStore = terminals.store;
export const {
  startTerminals, newTerminal, attachTerminal, focusTerminal, closeTerminal, setActiveTerminal, runInTerminal, clearTerminal,
  setDefaultShell,
} = terminals;

// Closes every terminal without waiting for the program: the quit flow calls it right before the end.
export function closeAllTerminals(): void {
  terminals.closeAllTerminals();
}

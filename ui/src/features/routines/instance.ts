// The page's one routines store, over the program's commands.

import { useStore } from "zustand";

import { errorText, inDesktopApp, listenEvent } from "../../bridge";
import { routinesDelete, routinesList, routinesRunNow, routinesSave, routinesSetEnabled } from "../../bridge/routines";
import { tabs } from "../editor";
import { confirmAction, notify } from "../widgets";
import { createRoutines, type RoutinesState } from "./routinesStore";

export const routines = createRoutines({
  inDesktopApp,
  list: routinesList,
  save: routinesSave,
  remove: routinesDelete,
  runNow: routinesRunNow,
  setEnabled: routinesSetEnabled,
  listen: (event, handler) => listenEvent(event, handler),
  showError: (title, detail) => notify.error(title, detail),
  showInfo: (title, detail) => notify.info(title, detail),
  confirm: confirmAction,
  openTab: (id) => void tabs.openTab({ kind: "routine", id }),
  closeTab: (tabId) => tabs.removeTabs((tab) => tab.id === tabId),
  errorText,
});

export const useRoutines = <T>(selector: (state: RoutinesState) => T): T => useStore(routines.store, selector);
export const { initRoutines, loadRoutines, openRoutine, routineTitle } = routines;

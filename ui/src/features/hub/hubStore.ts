// What closing the main window means, the quit flow, the start with the session, and the unsaved-files
// question that quitting, a project switch and a reload of the page ask first.

import { createStore, type StoreApi } from "zustand/vanilla";

import { LINUX_TEXTS } from "../../base/linuxTexts";
import { countText } from "../../base/plural";
import { SETTINGS } from "../../base/storageKeys";
import {
  appQuit, autostartGet, autostartSet, errorText, inDesktopApp, listenEvent, loadSetting, onCloseRequested, saveSetting, trayIsHosted,
  windowDestroy, windowHide, type CloseRequestEvent,
} from "../../bridge";
import type { DialogOptions } from "../widgets";

export interface HubState {
  closeToTray: boolean;
}

export interface HubDeps {
  inDesktopApp: () => boolean;
  load: <T>(name: string, fallback: T) => T;
  save: (name: string, value: unknown) => void;
  info: (title: string, detail?: string) => void;
  error: (title: string, detail: string) => void;
  showDialog: (title: string, options: DialogOptions) => Promise<string | undefined>;
  dirtyPaths: () => string[];
  // Answers how many were saved; each failure reports itself.
  saveAll: () => Promise<number>;
  // Kills every terminal of the page without waiting.
  closeAllTerminals: () => void;
  desktopNotice: (title: string, body: string) => Promise<void>;
  autostartGet: () => Promise<boolean>;
  autostartSet: (enabled: boolean) => Promise<boolean>;
  trayIsHosted: () => Promise<boolean>;
  appQuit: () => Promise<void>;
  windowHide: () => Promise<void>;
  windowDestroy: () => Promise<void>;
  onCloseRequested: (handler: (event: CloseRequestEvent) => void | Promise<void>) => Promise<() => void>;
  listen: (event: string, handler: () => void) => () => void;
  report: (what: string, failure: unknown) => void;
}

// What the hub asks of the program and of the page's storage.
export const bridgeHubDeps = {
  inDesktopApp,
  load: loadSetting,
  save: saveSetting,
  autostartGet,
  autostartSet,
  trayIsHosted,
  appQuit,
  windowHide,
  windowDestroy,
  onCloseRequested,
  listen: (event: string, handler: () => void) => listenEvent(event, handler),
} satisfies Partial<HubDeps>;

// Why the page is about to go away.
export type Leaving = "quit" | "switch" | "reload";

export const QUIT_EVENT = "hub://quit";

export const HUB_TEXTS = Object.freeze({
  toTrayTitle: "Cerrar la ventana la manda a la bandeja",
  toTrayDetail: "Las rutinas y el acceso desde el celular siguen andando. Para salir: ícono de la bandeja → Salir.",
  quitsTitle: "Cerrar la ventana sale de PellMorane",
  quitsDetail: "Las rutinas y el acceso desde el celular se cortan al cerrar.",
  trayNoticeTitle: "PellMorane sigue en la bandeja",
  trayNoticeBody: "Las rutinas y las sesiones siguen corriendo. Para salir, usá el ícono de la bandeja → Salir.",
  autostartDetail: "Arranca oculto en la bandeja, así las rutinas corren aunque no lo abras.",
});

const LEAVING_TEXTS: Record<Leaving, { message: string; discard: string; save: string }> = {
  quit: { message: "¿Querés guardarlos antes de cerrar PellMorane?", discard: "Cerrar sin guardar", save: "Guardar y cerrar" },
  switch: { message: "¿Querés guardarlos antes de cambiar de proyecto?", discard: "Seguir sin guardar", save: "Guardar y seguir" },
  reload: { message: "¿Querés guardarlos antes de reiniciar el editor?", discard: "Seguir sin guardar", save: "Guardar y seguir" },
};

// "Hay 1 archivo sin guardar", "Hay 2 archivos sin guardar".
export function unsavedTitle(count: number): string {
  return `Hay ${countText(count, "archivo", "archivos")} sin guardar`;
}

export interface HubApi {
  store: StoreApi<HubState>;
  setCloseToTray(flag: boolean): void;
  toggleCloseToTray(): void;
  trayAvailable(): Promise<boolean>;
  hideToTray(): Promise<void>;
  quitApp(): Promise<void>;
  toggleAutostart(): Promise<void>;
  // True when the page may go: nothing unsaved, saved, or the user chose to leave the changes.
  confirmLeaving(reason: Leaving): Promise<boolean>;
  handleCloseRequest(event: CloseRequestEvent): Promise<void>;
  // Registers the close request handler at once and listens to the tray's quit; returns the stop.
  connect(): () => void;
}

export function createHub(deps: HubDeps): HubApi {
  const store = createStore<HubState>()(() => ({
    closeToTray: deps.load(SETTINGS.hubCloseToTray.name, SETTINGS.hubCloseToTray.fallback) !== false,
  }));
  let tray: Promise<boolean> | undefined;

  const setCloseToTray = (flag: boolean) => {
    deps.save(SETTINGS.hubCloseToTray.name, flag);
    store.setState({ closeToTray: flag });
    if (flag) deps.info(HUB_TEXTS.toTrayTitle, HUB_TEXTS.toTrayDetail);
    else deps.info(HUB_TEXTS.quitsTitle, HUB_TEXTS.quitsDetail);
  };

  // A program without the autostart command has no tray either; a tray nobody hosts shows no icon, so
  // a window hidden to it could not be brought back.
  const probeTray = async (): Promise<boolean> => {
    if (!deps.inDesktopApp()) return false;
    try {
      await deps.autostartGet();
    } catch (failure) {
      if (errorText(failure).toLowerCase().includes("not found")) return false;
    }
    try {
      return (await deps.trayIsHosted()) === true;
    } catch {
      return false;
    }
  };
  const trayAvailable = () => (tray ??= probeTray());

  const hideToTray = async () => {
    await deps.windowHide();
    if (deps.load(SETTINGS.hubTrayHintShown.name, SETTINGS.hubTrayHintShown.fallback) === true) return;
    // Marked first: a refused notice is not offered again.
    deps.save(SETTINGS.hubTrayHintShown.name, true);
    await deps.desktopNotice(HUB_TEXTS.trayNoticeTitle, HUB_TEXTS.trayNoticeBody);
  };

  const confirmLeaving = async (reason: Leaving): Promise<boolean> => {
    const unsaved = deps.dirtyPaths().length;
    if (unsaved === 0) return true;
    const texts = LEAVING_TEXTS[reason];
    // A later dialog answers this one with nothing, which ends this flow.
    const chosen = await deps.showDialog(unsavedTitle(unsaved), {
      message: texts.message,
      icon: "save",
      buttons: [
        { id: "cancel", label: "Cancelar" },
        { id: "discard", label: texts.discard },
        { id: "save", label: texts.save, primary: true },
      ],
    });
    if (chosen === "discard") return true;
    if (chosen !== "save") return false;
    const dirty = deps.dirtyPaths().length;
    return (await deps.saveAll()) >= dirty;
  };

  const quitApp = async () => {
    if (!(await confirmLeaving("quit"))) return;
    deps.closeAllTerminals();
    try {
      if (await trayAvailable()) await deps.appQuit();
      else await deps.windowDestroy();
    } catch (failure) {
      deps.report("quit", failure);
    }
  };

  const handleCloseRequest = async (event: CloseRequestEvent) => {
    event.preventDefault();
    try {
      if (store.getState().closeToTray && (await trayAvailable())) await hideToTray();
      else await quitApp();
    } catch (failure) {
      deps.report("close", failure);
    }
  };

  const toggleAutostart = async () => {
    try {
      const enabled = await deps.autostartSet(!(await deps.autostartGet()));
      if (enabled) deps.info(LINUX_TEXTS.autostartOn, HUB_TEXTS.autostartDetail);
      else deps.info(LINUX_TEXTS.autostartOff);
    } catch (failure) {
      deps.error(LINUX_TEXTS.autostartFailed, errorText(failure));
    }
  };

  const connect = () => {
    let stopped = false;
    let unregister: (() => void) | undefined;
    void deps.onCloseRequested(handleCloseRequest).then(
      (stop) => {
        if (stopped) stop();
        else unregister = stop;
      },
      (failure) => deps.report("close request", failure),
    );
    const unlisten = deps.listen(QUIT_EVENT, () => void quitApp());
    return () => {
      stopped = true;
      unregister?.();
      unlisten();
    };
  };

  return {
    store,
    setCloseToTray,
    toggleCloseToTray: () => setCloseToTray(!store.getState().closeToTray),
    trayAvailable,
    hideToTray,
    quitApp,
    toggleAutostart,
    confirmLeaving,
    handleCloseRequest,
    connect,
  };
}

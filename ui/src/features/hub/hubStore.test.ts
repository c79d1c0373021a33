import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LINUX_TEXTS } from "../../base/linuxTexts";
import { SETTINGS } from "../../base/storageKeys";
import {
  loadSetting, NOT_IN_DESKTOP_APP, notificationPermissionGranted, requestNotificationPermission, saveSetting, showNotification,
} from "../../bridge";
import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { MemoryStorage } from "../../bridge/testing/memoryStorage";
import { sendNotice } from "../attention/chime";
import { Disk, testBuffers } from "../editor/testing/fakeDisk";
import { createProject } from "../project/projectStore";
import { createDialogs } from "../widgets/overlayStores";
import { bridgeHubDeps, createHub, HUB_TEXTS, QUIT_EVENT, type HubDeps } from "./hubStore";

interface World {
  tray?: boolean; // autostart_get answers and a host shows the icon
  autostart?: boolean;
  notices?: "granted" | "denied";
}

let bridge: FakeBridge;
let storage: MemoryStorage;
let disk: Disk;
beforeEach(() => {
  bridge = new FakeBridge();
  storage = new MemoryStorage();
  disk = new Disk();
  disk.install(bridge);
  vi.stubGlobal("window", { __PELLMORANE__: bridge, localStorage: storage });
});
afterEach(() => vi.unstubAllGlobals());

// The program's side: the commands the flow calls, answered as the program does.
function program({ tray = true, autostart = false, notices = "granted" }: World = {}) {
  const state = { autostart, visible: true };
  bridge
    .command("autostart_get", () => state.autostart)
    .command("autostart_set", (a) => {
      state.autostart = a?.enabled === true;
      return state.autostart;
    })
    .command("plugin:tray|is_hosted", () => tray)
    .command("plugin:window|hide", () => {
      state.visible = false;
    })
    .command("plugin:window|destroy", () => null)
    .command("app_quit", () => null)
    .command("plugin:notification|is_permission_granted", () => notices === "granted")
    .command("plugin:notification|request_permission", () => notices)
    .command("plugin:notification|notify", () => null)
    .command("terminal_kill_all", () => null);
  return state;
}

function setup(over: Partial<HubDeps> = {}) {
  const dialogs = createDialogs();
  const toasts: Array<[string, string, string | undefined]> = [];
  const steps: string[] = [];
  const files = testBuffers();
  const hub = createHub({
    ...bridgeHubDeps,
    inDesktopApp: () => true,
    info: (title, detail) => toasts.push(["info", title, detail]),
    error: (title, detail) => toasts.push(["error", title, detail]),
    showDialog: dialogs.showDialog,
    dirtyPaths: files.buffers.dirtyPaths,
    saveAll: files.buffers.saveAll,
    closeAllTerminals: () => steps.push("closeAllTerminals"),
    desktopNotice: (title, body) =>
      sendNotice(title, body, { granted: notificationPermissionGranted, request: requestNotificationPermission, show: showNotification }, undefined),
    report: (what, failure) => steps.push(`report ${what}: ${String(failure)}`),
    ...over,
  });
  const cmds = () => bridge.calls.map((c) => c.cmd);
  // The calls that end something: the window, the program or terminals.
  const endings = () => cmds().filter((c) => /^(app_quit|plugin:window\|(destroy|hide)|terminal_kill)/.test(c));
  const dialog = () => dialogs.store.getState().request;
  const edit = async (...paths: string[]) => {
    for (const path of paths) {
      disk.put(path, "x");
      await files.buffers.openBuffer(path);
      files.type(path, 0, "!");
    }
  };
  // Lets the bridge calls started by the last step finish.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { hub, dialogs, toasts, steps, files, cmds, endings, dialog, edit, settle };
}

describe("closing the window", () => {
  it("hides to the tray, shows the tray notice once and asks nothing, leaving the terminals alone", async () => {
    const state = program();
    const { hub, steps, endings, dialog, edit, cmds } = setup();
    hub.connect();
    await edit("/p/a");
    expect(await bridge.requestClose()).toBe(true);
    expect(await bridge.requestClose()).toBe(true);
    expect(state.visible).toBe(false);
    expect(dialog()).toBeNull();
    expect(endings()).toEqual(["plugin:window|hide", "plugin:window|hide"]);
    expect(steps).toEqual([]);
    expect(cmds().filter((c) => c === "plugin:notification|notify")).toHaveLength(1);
    expect(bridge.calls.find((c) => c.cmd === "plugin:notification|notify")?.args).toEqual({
      options: { title: HUB_TEXTS.trayNoticeTitle, body: HUB_TEXTS.trayNoticeBody },
    });
    expect(loadSetting(SETTINGS.hubTrayHintShown.name, false)).toBe(true);
  });

  it("skips a refused tray notice silently and does not offer it again", async () => {
    program({ notices: "denied" });
    const { hub, cmds, toasts } = setup();
    hub.connect();
    await bridge.requestClose();
    await bridge.requestClose();
    expect(cmds()).not.toContain("plugin:notification|notify");
    expect(cmds().filter((c) => c === "plugin:notification|request_permission")).toHaveLength(1);
    expect(loadSetting(SETTINGS.hubTrayHintShown.name, false)).toBe(true);
    expect(toasts).toEqual([]);
  });

  it.each([
    ["autostart answers, host present", {}, true],
    ["autostart answers, no host", { hosted: false }, false],
    ["no autostart command", { autostart: "Command autostart_get not found" }, false],
    ["autostart fails otherwise, host present", { autostart: "No se pudo leer" }, true],
    ["the host question fails", { hosted: "Command plugin:tray|is_hosted not found" }, false],
  ])("tray: %s", async (_name, world: { hosted?: boolean | string; autostart?: string }, available) => {
    program();
    if (world.autostart) bridge.command("autostart_get", () => {
      throw world.autostart;
    });
    if (world.hosted !== undefined) bridge.command("plugin:tray|is_hosted", () => {
      if (typeof world.hosted === "string") throw world.hosted;
      return world.hosted;
    });
    const { hub, endings } = setup();
    hub.connect();
    expect(await bridge.requestClose()).toBe(true);
    expect(await hub.trayAvailable()).toBe(available);
    // Hidden with a tray; without one the quit flow ends the program.
    expect(endings()).toEqual([available ? "plugin:window|hide" : "plugin:window|destroy"]);
    // Asked once per page.
    await bridge.requestClose();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:tray|is_hosted").length).toBeLessThanOrEqual(1);
  });

  it("is not intercepted outside the program", async () => {
    vi.stubGlobal("window", { localStorage: storage });
    const { hub } = setup({ inDesktopApp: () => false });
    hub.connect();
    expect(bridge.closeHandlerCount()).toBe(0);
    expect(await hub.trayAvailable()).toBe(false);
  });

  it("registers the close handler at once and lets go of it and of the tray's quit when stopped", () => {
    program();
    const { hub } = setup();
    const stop = hub.connect();
    expect(bridge.closeHandlerCount()).toBe(1);
    stop();
    return Promise.resolve().then(async () => {
      await bridge.releaseListens();
      expect(bridge.closeHandlerCount()).toBe(0);
      expect(bridge.listenerCount(QUIT_EVENT)).toBe(0);
    });
  });
});

describe("the quit flow", () => {
  it("with unsaved files and close-to-tray off, asks; Cancelar keeps the window and the changes", async () => {
    program();
    saveSetting(SETTINGS.hubCloseToTray.name, false);
    const { hub, dialogs, dialog, endings, files, edit } = setup();
    hub.connect();
    await edit("/p/a", "/p/b");
    const closing = bridge.requestClose();
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    expect(dialog()).toMatchObject({
      title: "Hay 2 archivos sin guardar",
      message: "¿Querés guardarlos antes de cerrar PellMorane?",
      icon: "save",
      buttons: [
        { id: "cancel", label: "Cancelar" },
        { id: "discard", label: "Cerrar sin guardar" },
        { id: "save", label: "Guardar y cerrar", primary: true },
      ],
    });
    dialogs.answerDialog("cancel");
    expect(await closing).toBe(true);
    expect(endings()).toEqual([]);
    expect(files.buffers.dirtyPaths()).toEqual(["/p/a", "/p/b"]);
  });

  it("Guardar y cerrar writes every file, closes the terminals, then ends through app_quit with a tray", async () => {
    program();
    const { hub, dialogs, dialog, endings, steps, files, edit } = setup();
    await edit("/p/a", "/p/b");
    const quitting = hub.quitApp();
    await vi.waitFor(() => expect(dialog()?.title).toBe("Hay 2 archivos sin guardar"));
    bridge.command("app_quit", () => {
      steps.push("app_quit");
      return null;
    });
    dialogs.answerDialog("save");
    await quitting;
    expect(disk.files.get("/p/a")?.content).toBe("!x");
    expect(disk.files.get("/p/b")?.content).toBe("!x");
    expect(files.buffers.dirtyPaths()).toEqual([]);
    expect(steps).toEqual(["closeAllTerminals", "app_quit"]);
    expect(endings()).toEqual(["app_quit"]);
  });

  it("a failed save stops before anything closes and leaves the failed file unsaved", async () => {
    program();
    disk.refused.set("/p/b", "Is a directory");
    const { hub, dialogs, dialog, endings, steps, files, edit } = setup();
    await edit("/p/a", "/p/b");
    const quitting = hub.quitApp();
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    dialogs.answerDialog("save");
    await quitting;
    expect(files.errors).toHaveLength(1);
    expect(files.errors[0]![1]).toContain("Is a directory");
    expect(files.buffers.dirtyPaths()).toEqual(["/p/b"]);
    expect(steps).toEqual([]);
    expect(endings()).toEqual([]);
  });

  it("Cerrar sin guardar and no tray destroy the window, after closing the terminals", async () => {
    program({ tray: false });
    const { hub, dialogs, dialog, endings, steps, edit } = setup();
    await edit("/p/a");
    const quitting = hub.quitApp();
    await vi.waitFor(() => expect(dialog()?.title).toBe("Hay 1 archivo sin guardar"));
    dialogs.answerDialog("discard");
    await quitting;
    expect(disk.files.get("/p/a")?.content).toBe("x");
    expect(steps).toEqual(["closeAllTerminals"]);
    expect(endings()).toEqual(["plugin:window|destroy"]);
  });

  it("the tray's quit with nothing unsaved ends at once", async () => {
    program();
    const { hub, dialog, endings, settle } = setup();
    hub.connect();
    bridge.emit(QUIT_EVENT, null);
    await vi.waitFor(() => expect(endings()).toEqual(["app_quit"]));
    await settle();
    expect(dialog()).toBeNull();
  });

  it("three quit requests at once leave one dialog, and only the last one closes", async () => {
    program({ tray: false });
    saveSetting(SETTINGS.hubCloseToTray.name, false);
    const { hub, dialogs, dialog, endings, steps, edit, settle } = setup();
    hub.connect();
    await edit("/p/a");
    const closing = bridge.requestClose();
    bridge.emit(QUIT_EVENT, null);
    const palette = hub.quitApp();
    await closing;
    await settle();
    expect(dialog()).not.toBeNull();
    expect(endings()).toEqual([]);
    dialogs.answerDialog("discard");
    await palette;
    await settle();
    expect(dialog()).toBeNull();
    expect(steps).toEqual(["closeAllTerminals"]);
    expect(endings()).toEqual(["plugin:window|destroy"]);
  });
});

describe("leaving the page", () => {
  it("a project switch asks first; a failed save or Cancelar keeps the page", async () => {
    program();
    const { hub, dialogs, dialog, edit } = setup();
    const switched: string[] = [];
    const project = createProject({
      inDesktopApp: () => true,
      worktree: async () => "/p",
      recentProjects: async () => [],
      setServerWorktree: async (path) => switched.push(path),
      resetConnection: () => {},
      reload: () => switched.push("reload"),
      pickFolder: async () => null,
      showError: () => {},
      beforeSwitch: () => hub.confirmLeaving("switch"),
    });
    await edit("/p/a");
    disk.refused.set("/p/a", "Is a directory");
    for (const answer of ["cancel", "save", undefined]) {
      const opening = project.openProject("/q");
      await vi.waitFor(() => expect(dialog()).not.toBeNull());
      expect(dialog()).toMatchObject({
        title: "Hay 1 archivo sin guardar",
        message: "¿Querés guardarlos antes de cambiar de proyecto?",
        buttons: [{ label: "Cancelar" }, { label: "Seguir sin guardar" }, { label: "Guardar y seguir" }],
      });
      dialogs.answerDialog(answer);
      await opening;
      expect(switched).toEqual([]);
    }
    disk.refused.clear();
    const opening = project.openProject("/q");
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    dialogs.answerDialog("save");
    await opening;
    expect(disk.files.get("/p/a")?.content).toBe("!x");
    expect(switched).toEqual(["/q", "reload"]);
  });

  it("a reload asks with its own message and goes on without asking when nothing is unsaved", async () => {
    program();
    const { hub, dialogs, dialog, edit } = setup();
    expect(await hub.confirmLeaving("reload")).toBe(true);
    await edit("/p/a");
    const leaving = hub.confirmLeaving("reload");
    await vi.waitFor(() => expect(dialog()?.message).toBe("¿Querés guardarlos antes de reiniciar el editor?"));
    dialogs.answerDialog("discard");
    expect(await leaving).toBe(true);
  });
});

describe("preferences", () => {
  it("the close-to-tray switch stores its value and says what closing now does", () => {
    const { hub, toasts } = setup();
    expect(hub.store.getState().closeToTray).toBe(true);
    hub.toggleCloseToTray();
    hub.toggleCloseToTray();
    expect(toasts).toEqual([
      ["info", HUB_TEXTS.quitsTitle, HUB_TEXTS.quitsDetail],
      ["info", HUB_TEXTS.toTrayTitle, HUB_TEXTS.toTrayDetail],
    ]);
    expect(loadSetting(SETTINGS.hubCloseToTray.name, null)).toBe(true);
    saveSetting(SETTINGS.hubCloseToTray.name, false);
    expect(setup().hub.store.getState().closeToTray).toBe(false);
  });

  it("the start with the session reports the state read back, not the one asked for", async () => {
    const state = program();
    const { hub, toasts } = setup();
    await hub.toggleAutostart();
    await hub.toggleAutostart();
    expect(state.autostart).toBe(false);
    bridge.command("autostart_set", () => false); // refused quietly: still off
    await hub.toggleAutostart();
    expect(toasts).toEqual([
      ["info", LINUX_TEXTS.autostartOn, HUB_TEXTS.autostartDetail],
      ["info", LINUX_TEXTS.autostartOff, undefined],
      ["info", LINUX_TEXTS.autostartOff, undefined],
    ]);
  });

  it.each([
    ["a failing change", () => bridge.command("autostart_set", () => {
      throw "No se pudo escribir el acceso: Permission denied";
    }), "No se pudo escribir el acceso: Permission denied"],
    ["a plain browser", () => vi.stubGlobal("window", { localStorage: storage }), NOT_IN_DESKTOP_APP],
  ])("the start with the session in %s shows the error", async (_name, arrange, detail) => {
    program();
    arrange();
    const { hub, toasts } = setup();
    await hub.toggleAutostart();
    expect(toasts).toEqual([["error", LINUX_TEXTS.autostartFailed, detail]]);
  });
});

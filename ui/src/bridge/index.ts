// The only module that talks to the program: commands, events, channels, the native dialogs the page
// uses, and the page's own local storage.

export type { BridgeChannel, BridgeEvent, BridgeWindow, CloseRequestEvent, PellmoraneBridge } from "./types";
export { NOT_IN_DESKTOP_APP, inDesktopApp, invokeCommand, listenEvent, newChannel } from "./commands";
export { errorText, toError } from "../base/errors";
export { loadSetting, saveSetting } from "./settings";
export { openFolderDialog, type FolderDialogOptions } from "./dialog";
export { appQuit, autostartGet, autostartSet, recentProjects, serverConfig, setServerWorktree, type ServerConfig } from "./core";
export { openPath, openUrl, revealInFolder, setWebviewZoom } from "./opener";
export { FS_CHANGED, fsListFiles, watchStart } from "./files";
export { remoteSetPrefs } from "./remote";
export {
  notificationPermissionGranted, onCloseRequested, requestNotificationPermission, requestUserAttention, showNotification, trayIsHosted,
  windowDestroy, windowHide, windowIsMinimized, windowSetFocus, windowSetTitle, windowShow, windowUnminimize, type AttentionKind,
} from "./window";

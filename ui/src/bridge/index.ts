// The only module that talks to the program: commands, events, channels, the native dialogs the page
// uses, and the page's own local storage.

export type { BridgeChannel, BridgeEvent, PellmoraneBridge } from "./types";
export { NOT_IN_DESKTOP_APP, inDesktopApp, invokeCommand, listenEvent, newChannel } from "./commands";
export { errorText, toError } from "./errors";
export { loadSetting, saveSetting } from "./settings";
export { openFolderDialog, type FolderDialogOptions } from "./dialog";
export { recentProjects, serverConfig, setServerWorktree, type ServerConfig } from "./core";
export { openPath, openUrl, revealInFolder, setWebviewZoom } from "./opener";
export { FS_CHANGED, fsListFiles, watchStart } from "./files";
export { remoteSetPrefs } from "./remote";
export {
  notificationPermissionGranted, requestNotificationPermission, requestUserAttention, showNotification, windowIsMinimized, windowSetFocus,
  windowSetTitle, windowShow, windowUnminimize, type AttentionKind,
} from "./window";

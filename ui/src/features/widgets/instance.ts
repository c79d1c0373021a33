// The page's one toast stack, dialog, context menu and image viewer.
import { createDialogs, createImageViewer, createMenus } from "./overlayStores";
import { createToasts } from "./toastStore";

export const toasts = createToasts();
export const dialogs = createDialogs();
export const menus = createMenus();
export const images = createImageViewer();

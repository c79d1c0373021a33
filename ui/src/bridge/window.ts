// The main window's operations and the desktop notice. Headless, the window operations answer without
// effect; notices go to the freedesktop notification service.

import { inDesktopApp, invokeCommand } from "./commands";
import type { CloseRequestEvent } from "./types";

export type AttentionKind = "Critical" | "Informational";

export const windowIsMinimized = () => invokeCommand<boolean>("plugin:window|is_minimized");
export const windowUnminimize = () => invokeCommand<void>("plugin:window|unminimize");
export const windowShow = () => invokeCommand<void>("plugin:window|show");
export const windowHide = () => invokeCommand<void>("plugin:window|hide");
// Ends the program when it is the main window.
export const windowDestroy = () => invokeCommand<void>("plugin:window|destroy");
export const windowSetFocus = () => invokeCommand<void>("plugin:window|set_focus");
export const windowSetTitle = (value: string) => invokeCommand<void>("plugin:window|set_title", { value });
// null withdraws the request.
export const requestUserAttention = (value: AttentionKind | null) => invokeCommand<void>("plugin:window|request_user_attention", { value });

export const notificationPermissionGranted = () => invokeCommand<boolean>("plugin:notification|is_permission_granted");
export const requestNotificationPermission = () => invokeCommand<string>("plugin:notification|request_permission");
export const showNotification = (title: string, body: string) => invokeCommand<void>("plugin:notification|notify", { options: { title, body } });

// Whether a tray host shows the program's tray icon right now; false headless and where no tray was built.
export const trayIsHosted = () => invokeCommand<boolean>("plugin:tray|is_hosted");

// Registers `handler` for the main window's close request and resolves the function that removes it.
// Outside the program nothing is registered: closing the page is not intercepted.
export function onCloseRequested(handler: (event: CloseRequestEvent) => void | Promise<void>): Promise<() => void> {
  const bridge = inDesktopApp() ? window.__PELLMORANE__ : undefined;
  if (!bridge?.window) return Promise.resolve(() => {});
  return bridge.window.onCloseRequested(handler);
}

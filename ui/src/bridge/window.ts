// The main window's operations and the desktop notice. Headless, the window operations answer without
// effect; notices go to the freedesktop notification service.

import { invokeCommand } from "./commands";

export type AttentionKind = "Critical" | "Informational";

export const windowIsMinimized = () => invokeCommand<boolean>("plugin:window|is_minimized");
export const windowUnminimize = () => invokeCommand<void>("plugin:window|unminimize");
export const windowShow = () => invokeCommand<void>("plugin:window|show");
export const windowSetFocus = () => invokeCommand<void>("plugin:window|set_focus");
export const windowSetTitle = (value: string) => invokeCommand<void>("plugin:window|set_title", { value });
// null withdraws the request.
export const requestUserAttention = (value: AttentionKind | null) => invokeCommand<void>("plugin:window|request_user_attention", { value });

export const notificationPermissionGranted = () => invokeCommand<boolean>("plugin:notification|is_permission_granted");
export const requestNotificationPermission = () => invokeCommand<string>("plugin:notification|request_permission");
export const showNotification = (title: string, body: string) => invokeCommand<void>("plugin:notification|notify", { options: { title, body } });

// Shared widgets: what every feature uses to report, ask and choose.
import "@vscode/codicons/dist/codicon.css";
import "./widgets.css";
import "./docPage.css";

import { dialogs, images, menus, toasts } from "./instance";

export { Logo } from "./Logo";
export { Icon, IconButton, Spinner, Kbd, EmptyState, PaneSection, type IconButtonProps, type PaneSectionProps } from "./basics";
export { FileName, BIDI_MARK_TITLE } from "../../common/widgets/FileName";
export { Select, TimePicker, Stepper, Segmented, Toggle, minuteOptions, parseStepperText, parseTime, type SelectOption, type SegmentOption } from "./controls";
export { useRowWindow, rowWindow, scrollRowIntoView, OVERSCAN_ROWS, type RowWindow } from "../../common/widgets/rowWindow";
export { ToastStack, DialogHost, ContextMenuHost, ImageViewer } from "./hosts";
export { createToasts, MAX_TOASTS, TOAST_DURATIONS, type NewToast, type Toast, type ToastAction, type ToastKind } from "./toastStore";
export { createDialogs, createMenus, createImageViewer, moveMenuFocus, type DialogButton, type DialogOptions, type MenuItem } from "./overlayStores";
export { toasts, dialogs, menus, images };
export { copyToClipboard, failedOnceWith, failedWith, FAILURE_TITLES } from "./failures";

export const { pushToast, updateToast, dismissToast, notify, notifyOnce, withProgress } = toasts;
export const { showDialog, confirmAction } = dialogs;
export const { openContextMenu, openMenuBelow, closeMenu } = menus;
export const { showImage } = images;

// Where popups and context menus open, kept inside the window.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export const WINDOW_MARGIN = 8;
export const POPUP_GAP = 4;

// Below the trigger when it fits above the bottom margin, else above it; never past the top margin.
// At least as wide as the trigger; the left edge is the trigger's, kept inside the margins.
export function popupPlacement(trigger: Rect, popup: Size, window: Size): { left: number; top: number; minWidth: number } {
  const width = Math.max(popup.width, trigger.width);
  const below = trigger.top + trigger.height + POPUP_GAP;
  const top =
    below + popup.height <= window.height - WINDOW_MARGIN
      ? below
      : Math.max(WINDOW_MARGIN, trigger.top - POPUP_GAP - popup.height);
  const left = Math.max(WINDOW_MARGIN, Math.min(trigger.left, window.width - WINDOW_MARGIN - width));
  return { left, top, minWidth: trigger.width };
}

// A popup whose trigger left the window entirely closes.
export function triggerGone(trigger: Rect, window: Size): boolean {
  return trigger.top + trigger.height <= 0 || trigger.top >= window.height || trigger.left + trigger.width <= 0 || trigger.left >= window.width;
}

// At the point, moved left to stay inside the right margin (never past the left one); upwards from
// the point when it would cross the bottom margin (never past the top one).
export function menuPlacement(x: number, y: number, menu: Size, window: Size): { left: number; top: number } {
  const left = Math.max(WINDOW_MARGIN, Math.min(x, window.width - WINDOW_MARGIN - menu.width));
  const top = y + menu.height > window.height - WINDOW_MARGIN ? Math.max(WINDOW_MARGIN, y - menu.height) : y;
  return { left, top };
}

export const TOAST_WIDTH = 360;
export const TOAST_EDGE = 16;
export const TOAST_BOTTOM = 36;

export interface ToastPlace {
  right: number;
  /** Distance from the window's top when the stack hangs from the top, else null (it sits at the bottom). */
  top: number | null;
  bottom: number;
}

/**
 * Where the toast stack goes so that it covers nothing of the agent panel that asks for an answer (its
 * cards and its composer): left of the panel while it stands on the right, under the panel's tab bar
 * while the panel fills the window, at the window's bottom right without the panel.
 * `agent` is the panel's box in window pixels; `tabBarBottom` the bottom of its tab bar.
 */
export function toastPlacement(window: Size, agent: { left: number; tabBarBottom: number; fills: boolean } | null): ToastPlace {
  const corner: ToastPlace = { right: TOAST_EDGE, top: null, bottom: TOAST_BOTTOM };
  if (!agent) return corner;
  const right = window.width - agent.left + TOAST_EDGE;
  // A panel that fills the window, or leaves no room for the stack beside it: the stack hangs under its
  // tab bar, where it covers older messages rather than the cards and the composer at the bottom.
  if (agent.fills || window.width - right - TOAST_WIDTH < WINDOW_MARGIN) {
    return { right: TOAST_EDGE, top: agent.tabBarBottom + WINDOW_MARGIN, bottom: TOAST_BOTTOM };
  }
  return { right, top: null, bottom: TOAST_BOTTOM };
}

// The quota popover: its right edge on the trigger's, above it with the margin between, kept inside the
// window's margins (the left and top margins win over the others).
export function quotaPlacement(anchor: Rect, popover: Size, window: Size): { left: number; top: number } {
  const left = Math.max(WINDOW_MARGIN, Math.min(anchor.left + anchor.width - popover.width, window.width - popover.width - WINDOW_MARGIN));
  const top = Math.max(WINDOW_MARGIN, anchor.top - popover.height - WINDOW_MARGIN);
  return { left, top };
}

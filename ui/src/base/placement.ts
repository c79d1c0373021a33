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

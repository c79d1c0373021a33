// jsdom lays nothing out: every box reports a rectangle of zeros, so a list measured against its scroller
// never sees a scroll. This gives each box the one layout such lists need: it starts at the top of its
// parent, moved up by every ancestor's scroll.
import { vi } from "vitest";

export function stackedLayout(): () => void {
  const spy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    let top = 0;
    for (let el = this.parentElement; el; el = el.parentElement) top -= el.scrollTop;
    return { x: 0, y: top, top, left: 0, right: 0, bottom: top, width: 0, height: 0, toJSON: () => ({}) } as DOMRect;
  });
  return () => spy.mockRestore();
}

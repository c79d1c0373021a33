// Keeps the toast stack off the agent panel: the frame measures the panel and hands the stack its
// place through custom properties on the workbench element, which the stack's style reads.
import { useLayoutEffect, type RefObject } from "react";

import { toastPlacement } from "../../base/placement";

export function useToastPlacement(frame: RefObject<HTMLElement | null>, agentShown: boolean, agentFills: boolean): void {
  useLayoutEffect(() => {
    const el = frame.current;
    if (!el) return;
    const place = () => {
      const slot = agentShown ? el.querySelector<HTMLElement>(".agent-slot") : null;
      const box = el.getBoundingClientRect();
      // Measured boxes are in window pixels; the stack's offsets are in the page's own (zoomed) pixels.
      const scale = el.offsetWidth > 0 ? box.width / el.offsetWidth : 1;
      let agent = null;
      if (slot) {
        const tabBar = slot.querySelector(".agent-tabbar") ?? slot;
        agent = {
          left: (slot.getBoundingClientRect().left - box.left) / scale,
          tabBarBottom: (tabBar.getBoundingClientRect().bottom - box.top) / scale,
          fills: agentFills,
        };
      }
      const at = toastPlacement({ width: el.offsetWidth, height: el.offsetHeight }, agent);
      el.style.setProperty("--toasts-right", `${at.right}px`);
      el.style.setProperty("--toasts-top", at.top === null ? "auto" : `${at.top}px`);
      el.style.setProperty("--toasts-bottom", at.top === null ? `${at.bottom}px` : "auto");
    };
    place();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(place);
    observer.observe(el);
    const slot = el.querySelector(".agent-slot");
    if (slot) observer.observe(slot);
    return () => observer.disconnect();
  }, [frame, agentShown, agentFills]);
}

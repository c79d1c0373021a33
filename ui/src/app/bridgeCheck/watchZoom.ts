// For the window test of the zoom keys: after each key press or wheel turn the page reports its own
// size, so a zoom of the web view (which shrinks the page's CSS width) would show. The "z" key asks the
// program to zoom, proving that the measure sees a zoom.

import { errorText, invokeCommand } from "../../bridge";

export const CONTROL_ZOOM = 1.5;

export interface ZoomReport {
  kind: string;
  innerWidth: number;
  devicePixelRatio: number;
}

type Report = (report: ZoomReport) => void;

// Returns the function that stops watching.
export function watchZoom(target: Window, report: Report): () => void {
  const measure = (kind: string) =>
    // Two frames: a zoom changes the layout size before the next paint.
    target.requestAnimationFrame(() =>
      target.requestAnimationFrame(() =>
        report({ kind, innerWidth: target.innerWidth, devicePixelRatio: target.devicePixelRatio }),
      ),
    );
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "z" && !event.ctrlKey) {
      invokeCommand("plugin:webview|set_webview_zoom", { value: CONTROL_ZOOM }).then(
        () => target.setTimeout(() => measure("control-zoom"), 300),
        (error: unknown) => report({ kind: `control-zoom failed: ${errorText(error)}`, innerWidth: 0, devicePixelRatio: 0 }),
      );
      return;
    }
    measure(`key ${event.ctrlKey ? "ctrl+" : ""}${event.key}`);
  };
  const onWheel = (event: WheelEvent) => measure(`wheel ${event.ctrlKey ? "ctrl+" : ""}${event.deltaY < 0 ? "up" : "down"}`);
  target.addEventListener("keydown", onKey);
  target.addEventListener("wheel", onWheel, { passive: true });
  measure("ready");
  return () => {
    target.removeEventListener("keydown", onKey);
    target.removeEventListener("wheel", onWheel);
  };
}

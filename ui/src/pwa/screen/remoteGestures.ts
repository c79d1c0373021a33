// What the fingers' gestures do: mouse events for the PC at the spot of its area they land on, or the
// picture's zoom for a pinch. Pure, so the live screen only wires pointers to it.
import { pinchView, toArea, type Pinch, type Size, type View } from "./geometry";
import type { Gesture } from "./gestures";
import type { RemoteEvent } from "./input";

/** Where the picture sits: the stage, the picture's pixels, the PC area it shows, and the zoom. */
export interface Layout {
  stage: Size;
  picture: Size;
  area: Size;
  view: View;
}

/** What lasts from one gesture to the next: a pinch under way, a button held down on the picture. */
export interface Hold {
  pinch: Pinch | null;
  dragging: boolean;
}

export interface Performed {
  events: RemoteEvent[];
  /** The zoom a pinch moved to, or null when no pinch moved. */
  view: View | null;
  /** A right click, which the phone answers with a short buzz. */
  buzz: boolean;
  hold: Hold;
}

/** The PC's events for a run of gestures. A press outside the picture drags nothing; once dragging, a finger
 *  that leaves the picture is kept on its edge. */
export function performGestures(list: readonly Gesture[], hold: Hold, layout: Layout): Performed {
  const at = (gesture: { at: { x: number; y: number } }, clamp = false) =>
    toArea(gesture.at, layout.stage, layout.picture, layout.area, layout.view, clamp);
  const events: RemoteEvent[] = [];
  let { pinch, dragging } = hold;
  let view: View | null = null;
  let buzz = false;
  for (const gesture of list) {
    if (gesture.kind === "pinch") {
      if (gesture.phase === "start") pinch = { view: layout.view, mid: gesture.mid, distance: gesture.distance };
      else if (gesture.phase === "move" && pinch) view = pinchView(pinch, gesture.mid, gesture.distance, layout.stage, layout.picture);
      else pinch = null;
    } else if (gesture.kind === "click") {
      const spot = at(gesture);
      if (spot) events.push({ t: "click", ...spot, b: gesture.button });
      if (gesture.button === "right") buzz = true;
    } else if (gesture.kind === "down") {
      const spot = at(gesture);
      dragging = spot !== null;
      if (spot) events.push({ t: "down", ...spot, b: "left" });
    } else if (gesture.kind === "move") {
      const spot = dragging ? at(gesture, true) : null;
      if (spot) events.push({ t: "move", ...spot });
    } else if (gesture.kind === "up") {
      const spot = dragging ? at(gesture, true) : null;
      dragging = false;
      if (spot) events.push({ t: "up", ...spot, b: "left" });
    } else {
      const spot = at(gesture, true);
      if (spot) events.push({ t: "wheel", ...spot, dy: gesture.dy, dx: gesture.dx });
    }
  }
  return { events, view, buzz, hold: { pinch, dragging } };
}

// Touch as a mouse: a tap is a left click, a finger that moves drags with the left button, a finger held
// still is a right click, two fingers moving together scroll, two fingers spreading or closing zoom the
// picture. Positions are stage pixels; times are the caller's clock, so the classifier stays pure.

import type { Point } from "./geometry";

export const TAP_SLOP = 10;
export const LONG_PRESS_MS = 500;
export const PINCH_SLOP = 24;
export const SCROLL_SLOP = 12;
/** Finger travel for one wheel notch. */
export const NOTCH_PX = 40;

export type Gesture =
  | { kind: "click"; at: Point; button: "left" | "right" }
  | { kind: "down"; at: Point }
  | { kind: "move"; at: Point }
  | { kind: "up"; at: Point }
  | { kind: "scroll"; at: Point; dy: number; dx: number }
  | { kind: "pinch"; phase: "start" | "move" | "end"; mid: Point; distance: number };

type State =
  | { kind: "idle" }
  | { kind: "pending"; id: number; start: Point; since: number }
  | { kind: "dragging"; id: number; last: Point }
  | { kind: "two"; ids: [number, number]; points: Map<number, Point>; mid0: Point; distance0: number; mode: "undecided" | "scroll" | "pinch"; scrolled: Point; last: Point }
  // The gesture is over (a long press fired, a pinch or scroll ended): the fingers still down are ignored.
  | { kind: "spent"; ids: Set<number> };

const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const midpoint = (a: Point, b: Point): Point => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });

export class GestureClassifier {
  private state: State = { kind: "idle" };

  /** When a held finger turns into a right click, if one is waiting. */
  get longPressAt(): number | null {
    return this.state.kind === "pending" ? this.state.since + LONG_PRESS_MS : null;
  }

  down(id: number, at: Point, now: number): Gesture[] {
    const s = this.state;
    if (s.kind === "idle") {
      this.state = { kind: "pending", id, start: at, since: now };
      return [];
    }
    if (s.kind === "pending" && id !== s.id) {
      const points = new Map([[s.id, s.start], [id, at]]);
      const mid0 = midpoint(s.start, at);
      this.state = { kind: "two", ids: [s.id, id], points, mid0, distance0: distance(s.start, at), mode: "undecided", scrolled: mid0, last: mid0 };
      return [];
    }
    if (s.kind === "spent") s.ids.add(id);
    // A finger added to a drag or to a two-finger gesture is not part of it.
    return [];
  }

  move(id: number, at: Point, _now: number): Gesture[] {
    const s = this.state;
    if (s.kind === "pending" && id === s.id) {
      if (distance(at, s.start) <= TAP_SLOP) return [];
      this.state = { kind: "dragging", id, last: at };
      return [{ kind: "down", at: s.start }, { kind: "move", at }];
    }
    if (s.kind === "dragging" && id === s.id) {
      s.last = at;
      return [{ kind: "move", at }];
    }
    if (s.kind === "two" && s.points.has(id)) {
      s.points.set(id, at);
      const a = s.points.get(s.ids[0])!;
      const b = s.points.get(s.ids[1])!;
      const mid = midpoint(a, b);
      const spread = distance(a, b);
      s.last = mid;
      if (s.mode === "undecided") {
        // Fingers report one after the other, so a scroll's spread wobbles too: the larger motion decides.
        const spreadChange = Math.abs(spread - s.distance0);
        const travel = distance(mid, s.mid0);
        if (spreadChange > PINCH_SLOP && spreadChange > travel) {
          s.mode = "pinch";
          return [{ kind: "pinch", phase: "start", mid: s.mid0, distance: s.distance0 }, { kind: "pinch", phase: "move", mid, distance: spread }];
        }
        if (travel > SCROLL_SLOP) s.mode = "scroll";
        else return [];
      }
      if (s.mode === "pinch") return [{ kind: "pinch", phase: "move", mid, distance: spread }];
      // Natural scrolling: the content follows the fingers, so fingers going down turn the wheel forward.
      const notchesY = Math.trunc((mid.y - s.scrolled.y) / NOTCH_PX);
      const notchesX = Math.trunc((mid.x - s.scrolled.x) / NOTCH_PX);
      if (notchesY === 0 && notchesX === 0) return [];
      s.scrolled = { x: s.scrolled.x + notchesX * NOTCH_PX, y: s.scrolled.y + notchesY * NOTCH_PX };
      return [{ kind: "scroll", at: s.mid0, dy: notchesY * 120, dx: -notchesX * 120 }];
    }
    return [];
  }

  up(id: number, at: Point, now: number): Gesture[] {
    const s = this.state;
    if (s.kind === "pending" && id === s.id) {
      this.state = { kind: "idle" };
      if (now - s.since >= LONG_PRESS_MS) return [{ kind: "click", at: s.start, button: "right" }];
      return [{ kind: "click", at: s.start, button: "left" }];
    }
    if (s.kind === "dragging" && id === s.id) {
      this.state = { kind: "idle" };
      return [{ kind: "up", at }];
    }
    if (s.kind === "two" && s.points.has(id)) {
      const rest = new Set(s.ids.filter((i) => i !== id));
      this.state = { kind: "spent", ids: rest };
      if (s.mode === "pinch") return [{ kind: "pinch", phase: "end", mid: s.last, distance: 0 }];
      return [];
    }
    if (s.kind === "spent") {
      s.ids.delete(id);
      if (s.ids.size === 0) this.state = { kind: "idle" };
    }
    return [];
  }

  /** The system took the touch away (a scroll of the page, a call): a drag lets go where it was. */
  cancel(id: number): Gesture[] {
    const s = this.state;
    if (s.kind === "dragging" && id === s.id) {
      this.state = { kind: "idle" };
      return [{ kind: "up", at: s.last }];
    }
    if (s.kind === "pending" && id === s.id) this.state = { kind: "idle" };
    if (s.kind === "two" && s.points.has(id)) return this.up(id, s.last, 0);
    if (s.kind === "spent") return this.up(id, { x: 0, y: 0 }, 0);
    return [];
  }

  /** A finger held still long enough: the right click goes out while the finger is still down. */
  tick(now: number): Gesture[] {
    const s = this.state;
    if (s.kind !== "pending" || now - s.since < LONG_PRESS_MS) return [];
    this.state = { kind: "spent", ids: new Set([s.id]) };
    return [{ kind: "click", at: s.start, button: "right" }];
  }
}

import { expect, it } from "vitest";

import { IDENTITY, pinchView, type Pinch } from "./geometry";
import type { Gesture } from "./gestures";
import { performGestures, type Hold, type Layout, type Performed } from "./remoteGestures";

// A square picture fitted in a stage twice as wide: it spans x 50 to 150; an 11-pixel area makes its middle 0.5.
const LAYOUT: Layout = { stage: { width: 200, height: 100 }, picture: { width: 100, height: 100 }, area: { width: 11, height: 11 }, view: IDENTITY };
const ON = { x: 100, y: 50 };
const BESIDE = { x: 10, y: 50 };
const FREE: Hold = { pinch: null, dragging: false };
const START: Pinch = { view: IDENTITY, mid: ON, distance: 100 };

it.each<[string, Gesture[], Hold, Partial<Performed>]>([
  ["a tap on the picture clicks there", [{ kind: "click", at: ON, button: "left" }], FREE,
    { events: [{ t: "click", x: 0.5, y: 0.5, b: "left" }] }],
  ["a tap beside the picture does nothing", [{ kind: "click", at: BESIDE, button: "left" }], FREE, { events: [] }],
  ["a long press right-clicks and buzzes", [{ kind: "click", at: ON, button: "right" }], FREE,
    { events: [{ t: "click", x: 0.5, y: 0.5, b: "right" }], buzz: true }],
  ["a drag off the picture keeps the button on its edge, and the lift lets go",
    [{ kind: "down", at: ON }, { kind: "move", at: BESIDE }, { kind: "up", at: BESIDE }], FREE,
    { events: [{ t: "down", x: 0.5, y: 0.5, b: "left" }, { t: "move", x: 0, y: 0.5 }, { t: "up", x: 0, y: 0.5, b: "left" }], hold: FREE }],
  ["a press beside the picture drags nothing", [{ kind: "down", at: BESIDE }, { kind: "move", at: ON }, { kind: "up", at: ON }], FREE,
    { events: [], hold: FREE }],
  ["a drag begun by earlier gestures goes on", [{ kind: "move", at: ON }], { pinch: null, dragging: true },
    { events: [{ t: "move", x: 0.5, y: 0.5 }], hold: { pinch: null, dragging: true } }],
  ["a scroll beside the picture scrolls at its edge", [{ kind: "scroll", at: BESIDE, dy: 3, dx: -1 }], FREE,
    { events: [{ t: "wheel", x: 0, y: 0.5, dy: 3, dx: -1 }] }],
  ["a pinch zooms from the view it started at", [{ kind: "pinch", phase: "start", mid: ON, distance: 100 }, { kind: "pinch", phase: "move", mid: ON, distance: 200 }], FREE,
    { events: [], view: pinchView(START, ON, 200, LAYOUT.stage, LAYOUT.picture), hold: { pinch: START, dragging: false } }],
  ["a pinch's end lets go and leaves the zoom", [{ kind: "pinch", phase: "end", mid: ON, distance: 200 }], { pinch: START, dragging: false },
    { events: [], view: null, hold: FREE }],
  ["a pinch moving without a start does nothing", [{ kind: "pinch", phase: "move", mid: ON, distance: 200 }], FREE,
    { events: [], view: null, hold: FREE }],
])("%s", (_name, gestures, hold, expected) => {
  const performed = performGestures(gestures, hold, LAYOUT);
  expect(performed).toEqual({ events: [], view: null, buzz: false, hold, ...expected });
});

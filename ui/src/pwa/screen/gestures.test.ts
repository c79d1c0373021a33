import { describe, expect, it } from "vitest";

import { GestureClassifier, LONG_PRESS_MS, NOTCH_PX, type Gesture } from "./gestures";

type Step =
  | ["down" | "move" | "up", number, number, number, number] // pointer, x, y, time
  | ["cancel", number]
  | ["tick", number];

function play(steps: Step[]): Gesture[] {
  const g = new GestureClassifier();
  const out: Gesture[] = [];
  for (const step of steps) {
    if (step[0] === "cancel") out.push(...g.cancel(step[1]));
    else if (step[0] === "tick") out.push(...g.tick(step[1]));
    else out.push(...g[step[0]](step[1], { x: step[2], y: step[3] }, step[4]));
  }
  return out;
}

/** The gestures as short words, so a table reads as what the user did and what the PC gets. */
function words(gestures: Gesture[]): string[] {
  return gestures.map((g) => {
    switch (g.kind) {
      case "click":
        return `${g.button} click ${g.at.x},${g.at.y}`;
      case "scroll":
        return `scroll ${g.dy},${g.dx}`;
      case "pinch":
        return `pinch ${g.phase}`;
      default:
        return `${g.kind} ${g.at.x},${g.at.y}`;
    }
  });
}

const cases: Array<[string, Step[], string[]]> = [
  ["a tap is a left click where the finger went down", [["down", 1, 100, 100, 0], ["move", 1, 104, 103, 50], ["up", 1, 105, 103, 120]], ["left click 100,100"]],
  [
    "a finger that moves drags with the left button from where it started",
    [["down", 1, 100, 100, 0], ["move", 1, 130, 100, 40], ["move", 1, 160, 120, 80], ["up", 1, 170, 120, 120]],
    ["down 100,100", "move 130,100", "move 160,120", "up 170,120"],
  ],
  ["a finger held still is a right click, sent while it is still down", [["down", 1, 50, 60, 0], ["tick", LONG_PRESS_MS], ["move", 1, 90, 60, 600], ["up", 1, 90, 60, 700]], ["right click 50,60"]],
  ["a tick before the time changes nothing, and the tap stays a tap", [["down", 1, 50, 60, 0], ["tick", LONG_PRESS_MS - 1], ["up", 1, 50, 60, 300]], ["left click 50,60"]],
  ["a finger lifted late without a tick is still a right click", [["down", 1, 50, 60, 0], ["up", 1, 50, 60, LONG_PRESS_MS + 5]], ["right click 50,60"]],
  [
    "two fingers moving down together turn the wheel forward, one notch per stretch",
    [["down", 1, 100, 100, 0], ["down", 2, 200, 100, 10], ["move", 1, 100, 100 + NOTCH_PX * 2.5, 50], ["move", 2, 200, 100 + NOTCH_PX * 2.5, 60], ["up", 1, 100, 200, 90], ["up", 2, 200, 200, 95]],
    // The first finger's move alone already carries the midpoint one notch and a quarter.
    ["scroll 120,0", "scroll 120,0"],
  ],
  ["two fingers moving up turn it backward", [["down", 1, 100, 300, 0], ["down", 2, 200, 300, 0], ["move", 1, 100, 300 - NOTCH_PX * 2, 30], ["move", 2, 200, 300 - NOTCH_PX * 2, 30]], ["scroll -120,0", "scroll -120,0"]],
  [
    "two fingers spreading zoom the picture and click nothing",
    [["down", 1, 100, 300, 0], ["down", 2, 200, 300, 0], ["move", 1, 50, 300, 30], ["move", 2, 250, 300, 40], ["up", 1, 50, 300, 80], ["up", 2, 250, 300, 90]],
    ["pinch start", "pinch move", "pinch move", "pinch end"],
  ],
  [
    "a finger left behind after a pinch does nothing until it is lifted",
    [["down", 1, 100, 300, 0], ["down", 2, 200, 300, 0], ["move", 2, 300, 300, 30], ["up", 2, 300, 300, 40], ["move", 1, 160, 300, 60], ["up", 1, 160, 300, 90], ["down", 1, 10, 10, 200], ["up", 1, 10, 10, 250]],
    ["pinch start", "pinch move", "pinch end", "left click 10,10"],
  ],
  ["two fingers that barely move do nothing", [["down", 1, 100, 300, 0], ["down", 2, 200, 300, 0], ["move", 1, 105, 302, 30], ["up", 1, 105, 302, 60], ["up", 2, 200, 300, 70]], []],
  [
    "a second finger during a drag is not part of it",
    [["down", 1, 100, 100, 0], ["move", 1, 140, 100, 30], ["down", 2, 300, 300, 40], ["move", 2, 350, 300, 50], ["up", 2, 350, 300, 60], ["up", 1, 150, 100, 90]],
    ["down 100,100", "move 140,100", "up 150,100"],
  ],
  ["a drag the system takes away lets go where it was", [["down", 1, 100, 100, 0], ["move", 1, 140, 100, 30], ["cancel", 1]], ["down 100,100", "move 140,100", "up 140,100"]],
];

describe("GestureClassifier", () => {
  it.each(cases)("%s", (_, steps, expected) => {
    expect(words(play(steps))).toEqual(expected);
  });

  it("asks for a tick at the long press only while a finger waits", () => {
    const g = new GestureClassifier();
    expect(g.longPressAt).toBeNull();
    g.down(1, { x: 0, y: 0 }, 1000);
    expect(g.longPressAt).toBe(1000 + LONG_PRESS_MS);
    g.move(1, { x: 50, y: 0 }, 1100);
    expect(g.longPressAt).toBeNull();
  });
});

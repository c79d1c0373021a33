import { describe, expect, it } from "vitest";

import { IDENTITY, MAX_SCALE, clampView, fitBox, pinchView, toArea, type Point, type Size, type View } from "./geometry";

// A phone held upright under a 1280x720 picture of a 1280x720 area: fitted 390 wide, 219.375 high, 240.3125 down.
const PHONE: Size = { width: 390, height: 700 };
const PICTURE: Size = { width: 1280, height: 720 };
const TOP = (700 - 219.375) / 2;

/** The PC's own mapping of a fraction back to a pixel of its area. */
const pixelOf = (fraction: number, pixels: number) => Math.round(fraction * (pixels - 1));

describe("toArea", () => {
  const cases: Array<[string, Point, Size, Size, View, boolean, [number, number] | null]> = [
    ["the picture's first pixel", { x: 0, y: TOP }, PICTURE, PICTURE, IDENTITY, false, [0, 0]],
    ["its last pixel", { x: 389.99, y: TOP + 219.37 }, PICTURE, PICTURE, IDENTITY, false, [1279, 719]],
    ["its middle", { x: 195, y: 350 }, PICTURE, PICTURE, IDENTITY, false, [640, 360]],
    ["the band above it", { x: 195, y: 100 }, PICTURE, PICTURE, IDENTITY, false, null],
    ["the band above it, kept on the edge while dragging", { x: 195, y: 100 }, PICTURE, PICTURE, IDENTITY, true, [640, 0]],
    // Zoomed twice about the stage's middle: the middle stays the middle, a quarter out lands halfway.
    ["the middle, zoomed twice about it", { x: 195, y: 350 }, PICTURE, PICTURE, { scale: 2, tx: -195, ty: -350 }, false, [640, 360]],
    ["a point left of the middle, zoomed twice", { x: 97.5, y: 350 }, PICTURE, PICTURE, { scale: 2, tx: -195, ty: -350 }, false, [480, 360]],
    // A window area of 800x600 sent as a 400x300 picture: fractions are of the area, not of the picture.
    ["a scaled-down window's last column", { x: 399.99, y: 0 }, { width: 400, height: 300 }, { width: 800, height: 600 }, IDENTITY, false, [799, 0]],
    ["a scaled-down window's middle", { x: 200, y: 150 }, { width: 400, height: 300 }, { width: 800, height: 600 }, IDENTITY, false, [400, 300]],
  ];
  it.each(cases)("maps %s", (_, point, picture, area, view, clamp, pixel) => {
    const stage = picture === PICTURE ? PHONE : { width: 400, height: 300 };
    const got = toArea(point, stage, picture, area, view, clamp);
    if (pixel === null) return expect(got).toBeNull();
    expect(got).not.toBeNull();
    expect([pixelOf(got!.x, area.width), pixelOf(got!.y, area.height)]).toEqual(pixel);
    for (const v of [got!.x, got!.y]) expect(v >= 0 && v <= 1).toBe(true);
  });

  it("answers nothing before a picture arrived", () => {
    expect(toArea({ x: 10, y: 10 }, PHONE, { width: 0, height: 0 }, PICTURE, IDENTITY)).toBeNull();
  });

  it("fits a picture turned with the phone", () => {
    // Held sideways, the same picture fills the height and is centred across.
    expect(fitBox({ width: 844, height: 340 }, PICTURE)).toEqual({ x: (844 - 340 * (1280 / 720)) / 2, y: 0, width: 340 * (1280 / 720), height: 340 });
  });
});

describe("clampView", () => {
  it.each<[string, View, View]>([
    ["below 1 is the whole picture", { scale: 0.5, tx: 40, ty: 40 }, IDENTITY],
    ["above the limit is the limit", { scale: 50, tx: 0, ty: 0 }, { scale: MAX_SCALE, tx: 0, ty: -TOP * MAX_SCALE }],
    // Twice: 780 wide over a 390 stage, so tx from -390 to 0; 438.75 high over 700, so centred.
    ["panned past the left edge stops at it", { scale: 2, tx: 300, ty: 0 }, { scale: 2, tx: 0, ty: (700 - 438.75) / 2 - TOP * 2 }],
    ["panned past the right edge stops at it", { scale: 2, tx: -5000, ty: 0 }, { scale: 2, tx: -390, ty: (700 - 438.75) / 2 - TOP * 2 }],
  ])("%s", (_, view, expected) => {
    const got = clampView(view, PHONE, PICTURE);
    expect(got.scale).toBeCloseTo(expected.scale);
    expect(got.tx).toBeCloseTo(expected.tx);
    expect(got.ty).toBeCloseTo(expected.ty);
  });
});

describe("pinchView", () => {
  it("keeps the point under the fingers under them as they spread", () => {
    const start = { view: IDENTITY, mid: { x: 100, y: 350 }, distance: 100 };
    const view = pinchView(start, { x: 100, y: 350 }, 300, PHONE, PICTURE);
    expect(view.scale).toBeCloseTo(3);
    const before = toArea({ x: 100, y: 350 }, PHONE, PICTURE, PICTURE, IDENTITY)!;
    const after = toArea({ x: 100, y: 350 }, PHONE, PICTURE, PICTURE, view)!;
    expect(pixelOf(after.x, 1280)).toBe(pixelOf(before.x, 1280));
    expect(pixelOf(after.y, 720)).toBe(pixelOf(before.y, 720));
  });

  it("closing the fingers past the start gives the whole picture back", () => {
    const start = { view: { scale: 2, tx: -100, ty: -400 }, mid: { x: 200, y: 300 }, distance: 200 };
    expect(pinchView(start, { x: 200, y: 300 }, 50, PHONE, PICTURE)).toEqual(IDENTITY);
  });
});

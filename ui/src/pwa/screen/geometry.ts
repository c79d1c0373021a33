// Where a finger on the phone lands on the PC: the picture is fitted into the stage (whole, centred), then
// zoomed and panned by the user; the PC wants fractions of its captured area, 0 its first pixel and 1 its last.

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** The user's zoom over the stage: a stage point p is shown at p * scale + (tx, ty). */
export interface View {
  scale: number;
  tx: number;
  ty: number;
}

export const IDENTITY: View = { scale: 1, tx: 0, ty: 0 };
export const MAX_SCALE = 6;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The picture fitted whole into the stage, centred. */
export function fitBox(stage: Size, picture: Size): Box {
  if (picture.width <= 0 || picture.height <= 0 || stage.width <= 0 || stage.height <= 0) return { x: 0, y: 0, width: 0, height: 0 };
  const f = Math.min(stage.width / picture.width, stage.height / picture.height);
  const width = picture.width * f;
  const height = picture.height * f;
  return { x: (stage.width - width) / 2, y: (stage.height - height) / 2, width, height };
}

function fraction(offset: number, length: number, pixels: number, clamp: boolean): number | null {
  const u = offset / length;
  if (!clamp && (u < 0 || u >= 1)) return null;
  // The pixel under the finger, as the fraction that the PC maps back onto that same pixel.
  const pixel = Math.min(pixels - 1, Math.max(0, Math.floor(u * pixels)));
  return pixels > 1 ? pixel / (pixels - 1) : 0;
}

/**
 * The fractions of the PC's area under a stage point, or null off the picture; `clamp` keeps a drag that
 * leaves the picture on its edge instead.
 */
export function toArea(point: Point, stage: Size, picture: Size, area: Size, view: View, clamp = false): Point | null {
  const box = fitBox(stage, picture);
  if (box.width <= 0 || box.height <= 0 || area.width < 1 || area.height < 1) return null;
  const cx = (point.x - view.tx) / view.scale;
  const cy = (point.y - view.ty) / view.scale;
  const x = fraction(cx - box.x, box.width, area.width, clamp);
  const y = fraction(cy - box.y, box.height, area.height, clamp);
  return x === null || y === null ? null : { x, y };
}

function clampAxis(t: number, scale: number, stage: number, start: number, length: number): number {
  const shown = length * scale;
  // Smaller than the stage: centred; larger: no empty band on either side.
  if (shown <= stage) return (stage - shown) / 2 - start * scale;
  return Math.min(-start * scale, Math.max(stage - (start + length) * scale, t));
}

/** The view kept in bounds: scale from 1 to MAX_SCALE, and the picture covering the stage where it can. */
export function clampView(view: View, stage: Size, picture: Size): View {
  const scale = Math.min(MAX_SCALE, Math.max(1, Number.isFinite(view.scale) ? view.scale : 1));
  if (scale === 1) return IDENTITY;
  const box = fitBox(stage, picture);
  return {
    scale,
    tx: clampAxis(view.tx, scale, stage.width, box.x, box.width),
    ty: clampAxis(view.ty, scale, stage.height, box.y, box.height),
  };
}

export interface Pinch {
  view: View;
  mid: Point;
  distance: number;
}

/** A pinch in progress: the point first under the fingers' midpoint stays under it as they spread and move. */
export function pinchView(start: Pinch, mid: Point, distance: number, stage: Size, picture: Size): View {
  const scale = start.view.scale * (start.distance > 0 ? distance / start.distance : 1);
  const anchorX = (start.mid.x - start.view.tx) / start.view.scale;
  const anchorY = (start.mid.y - start.view.ty) / start.view.scale;
  const bounded = Math.min(MAX_SCALE, Math.max(1, scale));
  return clampView({ scale: bounded, tx: mid.x - anchorX * bounded, ty: mid.y - anchorY * bounded }, stage, picture);
}

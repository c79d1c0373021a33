// How the side list and the toolbar name a reviewed file.
import { baseName, dirName } from "../../base/path";
import type { ReviewFile } from "../../base/review";

export const statusLetter = (file: ReviewFile): "A" | "D" | "M" => (file.firstStatus === "added" ? "A" : file.lastStatus === "deleted" ? "D" : "M");

/** The base name and the folder part ("" for a file without one). */
export function nameParts(relative: string): { name: string; folder: string } {
  return { name: baseName(relative), folder: relative.includes("/") ? dirName(relative) : "" };
}

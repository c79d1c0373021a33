// Counts in Spanish words: the singular after exactly one, the plural otherwise ("0 archivos", "1 archivo",
// "2 archivos"). Every count the interface shows takes its word from here.
import { formatInteger } from "./format";

/** `one` when `count` is 1 or -1, else `many`. */
export const plural = (count: number, one: string, many: string): string => (Math.abs(count) === 1 ? one : many);

/** The count as the interface writes integers ("1.234") and its word: "1 coincidencia", "3 coincidencias". */
export const countText = (count: number, one: string, many: string): string => `${formatInteger(count)} ${plural(count, one, many)}`;

// The changes view's texts, apart from its code: the session view's button needs them without the diff parser.
import { countText } from "../../base/plural";
import type { ReviewStatus } from "../../base/review";

export const CHANGES_TEXTS = {
  title: "Cambios",
  open: "Cambios",
  openLabel: "Ver los archivos que cambió el agente",
  back: "Volver",
  reading: "Leyendo los cambios…",
  none: "El agente todavía no cambió archivos en esta sesión.",
  retry: "Reintentar",
  files: (count: number) => countText(count, "archivo cambiado", "archivos cambiados"),
  status: { added: "nuevo", modified: "modificado", deleted: "borrado" } satisfies Record<ReviewStatus, string>,
  binary: (size: string | null) => (size === null ? "Archivo binario: no tiene diff de texto." : `Archivo binario de ${size}: no tiene diff de texto.`),
  measuring: "Archivo sin diff de texto: mirando qué es…",
  noDiff: (size: string | null) => (size === null ? "opencode no guardó el diff de este archivo." : `opencode no guardó el diff de este archivo (${size}).`),
  empty: "Archivo vacío.",
  gone: "Ya no está en la carpeta del proyecto.",
  notListed: "Ese archivo no está entre los cambios de la sesión.",
  huge: (lines: number, size: string) => `Cambio grande: ${countText(lines, "línea", "líneas")}, ${size}. Se dibuja de a una pantalla.`,
  cut: (count: number) => `… (${countText(count, "carácter", "caracteres")} más)`,
};

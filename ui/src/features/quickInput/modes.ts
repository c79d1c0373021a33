// What the quick input lists for its text: the mode from the first character (or the request), and
// the rows of each mode, as plain data the overlay draws.

import { fuzzyFilter } from "../../base/fuzzy";
import { relativeTime } from "../../base/format";
import { readablePath } from "../../base/pathText";
import { paletteOrder, type WorkbenchCommand } from "../commands";

export type Mode = "files" | "commands" | "line" | "sessions" | "help" | "pick" | "input";

export const FILE_CAP = 80;
export const SESSION_CAP = 80;
export const COMMAND_CAP = 120;
export const PICK_CAP = 200;

export interface PickItem {
  id: string;
  label: string;
  description?: string;
  detail?: string;
  icon?: string;
  iconColor?: string;
  keys?: string;
  group?: string;
  favorite?: boolean;
  toggleFavorite?: () => void;
}

export type RowAction =
  | { kind: "help"; prefix: string }
  | { kind: "command"; id: string }
  | { kind: "line"; line: number; column: number }
  | { kind: "file"; path: string }
  | { kind: "session"; id: string }
  | { kind: "pick"; item: PickItem }
  | { kind: "close" }
  | { kind: "none" };

export interface Row {
  key: string;
  label: string;
  labelHits?: number[];
  description?: string;
  descriptionHits?: number[];
  detail?: string;
  icon?: string;
  iconColor?: string;
  fileIcon?: string; // the path whose file icon the row shows
  keys?: string;
  group?: string;
  // Set on the first row of a group after the first group.
  separator?: boolean;
  star?: { on: boolean; toggle: () => void };
  action: RowAction;
}

export function modeOf(value: string, request: "pick" | "input" | null): { mode: Mode; query: string } {
  if (request) return { mode: request, query: value };
  const first = value.charAt(0);
  const byPrefix: Record<string, Mode> = { ">": "commands", ":": "line", "#": "sessions", "?": "help" };
  const mode = byPrefix[first];
  return mode ? { mode, query: value.slice(1) } : { mode: "files", query: value };
}

export const HELP_ROWS: ReadonlyArray<[prefix: string, label: string, icon: string]> = [
  ["", "Ir a archivo", "go-to-file"],
  [">", "Comandos", "symbol-event"],
  [":", "Ir a línea", "symbol-number"],
  ["#", "Sesiones del agente", "hubot"],
];

export function helpRows(): Row[] {
  return HELP_ROWS.map(([prefix, label, icon]) => ({
    key: `help:${prefix}`,
    label: `${prefix || "…"}  ${label}`,
    icon,
    action: { kind: "help", prefix },
  }));
}

function markSeparators(rows: Row[]): Row[] {
  rows.forEach((row, i) => {
    if (i > 0 && row.group !== rows[i - 1]!.group) row.separator = true;
  });
  return rows;
}

const commandText = (c: WorkbenchCommand) => (c.category ? `${c.category}: ${c.title}` : c.title);

export function commandRows(query: string, visible: readonly WorkbenchCommand[], recent: readonly string[]): Row[] {
  const row = (c: WorkbenchCommand, extra: Partial<Row>): Row => ({
    key: `cmd:${c.id}`,
    label: c.title,
    icon: c.icon ?? "symbol-event",
    ...(c.keys?.[0] ? { keys: c.keys[0] } : {}),
    action: { kind: "command", id: c.id },
    ...extra,
  });
  if (query.trim() === "") {
    return markSeparators(paletteOrder(visible, recent).map(({ command, group }) => row(command, { group })));
  }
  return fuzzyFilter(visible, query, commandText, COMMAND_CAP).map(({ item, positions }) =>
    row(item, { label: commandText(item), labelHits: positions }),
  );
}

export interface LineTarget {
  lineCount: number;
}

export function lineRows(query: string, editor: LineTarget | null): Row[] {
  if (!editor) return [{ key: "line:none", label: "Abrí un archivo para ir a una línea", action: { kind: "close" } }];
  const match = /^(\d+)(?:[:,](\d+))?$/.exec(query.trim());
  if (!match) {
    return [{ key: "line:hint", label: `Escribí un número de línea entre 1 y ${editor.lineCount}`, action: { kind: "none" } }];
  }
  const line = Number(match[1]);
  const column = match[2] !== undefined ? Number(match[2]) : undefined;
  return [{
    key: "line:go",
    label: column !== undefined ? `Ir a la línea ${line}, columna ${column}` : `Ir a la línea ${line}`,
    icon: "symbol-number",
    action: { kind: "line", line, column: column ?? 1 },
  }];
}

export interface SessionEntry {
  id: string;
  title: string;
  updated: number;
}

export function sessionRows(query: string, sessions: readonly SessionEntry[], now = Date.now()): Row[] {
  const title = (s: SessionEntry) => s.title || "Sin título";
  return fuzzyFilter(sessions, query, title, SESSION_CAP).map(({ item, positions }) => ({
    key: `session:${item.id}`,
    label: title(item),
    labelHits: positions,
    description: relativeTime(item.updated, now),
    icon: "comment-discussion",
    action: { kind: "session", id: item.id },
  }));
}

// The name after the last "/" and the folder before it, as shown, with the match's positions (in the shown
// path) cut between them; the row opens the path as given.
function fileRow(path: string, hits: readonly number[], group?: string): Row {
  const chars = Array.from(readablePath(path));
  const slash = chars.lastIndexOf("/");
  const nameStart = slash + 1;
  const row: Row = {
    key: `file:${path}`,
    label: chars.slice(nameStart).join(""),
    labelHits: hits.filter((p) => p >= nameStart).map((p) => p - nameStart),
    fileIcon: path,
    action: { kind: "file", path },
  };
  if (slash > 0) {
    row.description = chars.slice(0, slash).join("");
    row.descriptionHits = hits.filter((p) => p < slash);
  }
  if (group) row.group = group;
  return row;
}

// Rows of matches found over `texts` (the quick-open file list, matched on their shown form).
export function matchedFileRows(texts: readonly string[], matches: ReadonlyArray<{ index: number; positions: number[] }>): Row[] {
  return matches.map((m) => fileRow(texts[m.index]!, m.positions));
}

// Empty query: the open files (given newest first) then the index, no repeats, the first 80.
export function fileRows(query: string, openPaths: readonly string[], index: readonly string[]): Row[] {
  if (query.trim() === "") {
    const seen = new Set<string>();
    const rows: Row[] = [];
    for (const [list, group] of [[openPaths, "abiertos"], [index, undefined]] as const) {
      for (const path of list) {
        if (rows.length >= FILE_CAP) return rows;
        if (seen.has(path)) continue;
        seen.add(path);
        rows.push(fileRow(path, [], group));
      }
    }
    return rows;
  }
  return fuzzyFilter(index, query, readablePath, FILE_CAP).map(({ item, positions }) => fileRow(item, positions));
}

export function pickRows(items: readonly PickItem[], query: string, favorites: boolean): Row[] {
  const row = (item: PickItem, hits: number[] = []): Row => {
    const r: Row = {
      key: `pick:${item.id}`,
      label: item.label,
      labelHits: hits.filter((p) => p < Array.from(item.label).length),
      icon: item.icon ?? "circle-small",
      action: { kind: "pick", item },
    };
    for (const field of ["description", "detail", "iconColor", "group"] as const) if (item[field] !== undefined) r[field] = item[field];
    if (item.keys) r.keys = item.keys;
    if (favorites && item.toggleFavorite) r.star = { on: !!item.favorite, toggle: item.toggleFavorite };
    return r;
  };
  if (query.trim() === "") {
    const rows = items.map((item) => row(item));
    if (favorites) for (const r of rows) if (r.action.kind === "pick" && r.action.item.favorite) r.group = "★ Favoritos";
    return markSeparators(rows);
  }
  const text = (item: PickItem) => (item.description ? `${item.label} ${item.description}` : item.label);
  return fuzzyFilter(items, query, text, PICK_CAP).map(({ item, positions }) => row(item, positions));
}

// A pick or a prompt shows only its caller's placeholder: the file finder's would promise modes it has not.
export function placeholderOf(mode: Mode, requested?: string): string {
  if (mode === "pick" || mode === "input") return requested ?? "";
  if (mode === "commands") return "Escribí un comando";
  if (mode === "sessions") return "Buscar sesiones del agente";
  if (mode === "line") return "Número de línea";
  return "Buscar archivos por nombre  ·  > comandos  ·  : línea  ·  # sesiones";
}


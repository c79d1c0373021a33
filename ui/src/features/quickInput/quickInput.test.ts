import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { createFileIndex, FILE_INDEX_QUIET_MS } from "./fileIndex";
import { commandRows, fileRows, helpRows, lineRows, modeOf, pickRows, placeholderOf } from "./modes";
import { createQuickInput } from "./quickInputStore";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

it("picks the mode from the first character or the request", () => {
  const cases: Array<[string, "pick" | "input" | null, string, string]> = [
    ["foo", null, "files", "foo"],
    [">git", null, "commands", "git"],
    [":12", null, "line", "12"],
    ["#x", null, "sessions", "x"],
    ["?", null, "help", ""],
    [">x", "pick", "pick", ">x"],
    [":y", "input", "input", ":y"],
  ];
  for (const [value, request, mode, query] of cases) expect(modeOf(value, request)).toEqual({ mode, query });
  expect(helpRows().map((r) => r.label)).toEqual(["…  Ir a archivo", ">  Comandos", ":  Ir a línea", "#  Sesiones del agente"]);
});

it("shows a request's own placeholder, or none, and the mode's otherwise", () => {
  const cases: Array<[Parameters<typeof placeholderOf>[0], string | undefined, string]> = [
    ["pick", "Buscar modelo", "Buscar modelo"],
    ["pick", undefined, ""],
    ["input", undefined, ""],
    ["input", "Nombre", "Nombre"],
    ["commands", undefined, "Escribí un comando"],
    ["sessions", undefined, "Buscar sesiones del agente"],
    ["line", undefined, "Número de línea"],
    ["files", undefined, "Buscar archivos por nombre  ·  > comandos  ·  : línea  ·  # sesiones"],
  ];
  for (const [mode, requested, expected] of cases) expect(placeholderOf(mode, requested), `${mode} ${requested}`).toBe(expected);
});

it("reads line queries", () => {
  const editor = { lineCount: 40 };
  const cases: Array<[string, string, unknown]> = [
    ["12,5", "Ir a la línea 12, columna 5", { kind: "line", line: 12, column: 5 }],
    ["12:7", "Ir a la línea 12, columna 7", { kind: "line", line: 12, column: 7 }],
    ["99", "Ir a la línea 99", { kind: "line", line: 99, column: 1 }],
    ["12:", "Escribí un número de línea entre 1 y 40", { kind: "none" }],
    ["abc", "Escribí un número de línea entre 1 y 40", { kind: "none" }],
  ];
  for (const [query, label, action] of cases) expect(lineRows(query, editor)).toMatchObject([{ label, action }]);
  expect(lineRows("3", null)).toMatchObject([{ label: "Abrí un archivo para ir a una línea", action: { kind: "close" } }]);
});

it("ranks files by the matcher and cuts highlights between folder and name", () => {
  const index = ["src/fab.ts", "src/foo_bar.ts", "README.md"];
  const rows = fileRows("fb", [], index);
  expect(rows.map((r) => [r.label, r.description, r.labelHits, r.descriptionHits])).toEqual([
    ["foo_bar.ts", "src", [0, 4], []],
    ["fab.ts", "src", [0, 2], []],
  ]);
  const empty = fileRows("", ["b/open.ts", "src/fab.ts"], index);
  expect(empty.map((r) => [r.fileIcon, r.group])).toEqual([
    ["b/open.ts", "abiertos"], ["src/fab.ts", "abiertos"], ["src/foo_bar.ts", undefined], ["README.md", undefined],
  ]);
  expect(fileRows("", [], Array.from({ length: 500 }, (_, i) => `f${i}`))).toHaveLength(80);
});

it("lists commands grouped with the first key, or matched on category and title", () => {
  const visible = [
    { id: "a", title: "Guardar", category: "Archivo", keys: ["ctrl+s"], run: () => {} },
    { id: "p", title: "Salir de PellMorane", category: "PellMorane", run: () => {} },
    { id: "v", title: "Aumentar zoom", category: "Ver", keys: ["ctrl+="], run: () => {} },
  ];
  const rows = commandRows("", visible, []);
  expect(rows.map((r) => [r.label, r.group, r.keys, !!r.separator])).toEqual([
    ["Salir de PellMorane", "PellMorane", undefined, false],
    ["Guardar", "Archivo", "ctrl+s", true],
    ["Aumentar zoom", "Ver", "ctrl+=", true],
  ]);
  expect(commandRows("zoom", visible, []).map((r) => r.label)).toEqual(["Ver: Aumentar zoom"]);
});

it("puts favourites under their group with a star that toggles", () => {
  const toggle = vi.fn();
  const items = [{ id: "x/1", label: "Uno", favorite: true, toggleFavorite: toggle }, { id: "x/2", label: "Dos", description: "prov" }];
  const rows = pickRows(items, "", true);
  expect(rows.map((r) => [r.label, r.group, r.star?.on])).toEqual([["Uno", "★ Favoritos", true], ["Dos", undefined, undefined]]);
  expect(pickRows(items, "prov", true).map((r) => r.label)).toEqual(["Dos"]);
});

it("answers a pick with nothing when another opening replaces it, and with the item when chosen", async () => {
  const opened = vi.fn();
  const q = createQuickInput(opened);
  const first = q.quickPick([{ id: "a", label: "A" }]);
  q.showQuickInput("");
  await expect(first).resolves.toBeUndefined();
  expect(opened).toHaveBeenCalledTimes(1);
  const second = q.quickPick([{ id: "b", label: "B" }]);
  q.settle({ id: "b", label: "B" });
  await expect(second).resolves.toEqual({ id: "b", label: "B" });
  const prompt = q.promptInput({ value: "x" });
  expect(q.store.getState().value).toBe("x");
  q.hideQuickInput();
  await expect(prompt).resolves.toBeUndefined();
  expect(q.store.getState().open).toBe(false);
});

it("loads the file index once at a time, keeps it on failure and reloads after the quiet", async () => {
  let answer: () => Promise<string[]> = async () => ["a.ts"];
  const calls: string[] = [];
  const index = createFileIndex((root) => {
    calls.push(root);
    return answer();
  });
  const [one, two] = [index.ensureFileIndex("/p"), index.ensureFileIndex("/p")];
  expect(await one).toEqual(["a.ts"]);
  expect(await two).toEqual(["a.ts"]);
  await index.ensureFileIndex("/p");
  expect(calls).toEqual(["/p"]);

  answer = () => Promise.reject(new Error("la carpeta no existe: /p"));
  index.invalidateFileIndex("/p");
  index.invalidateFileIndex("/p");
  await vi.advanceTimersByTimeAsync(FILE_INDEX_QUIET_MS - 1);
  expect(calls).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(calls).toHaveLength(2);
  expect(index.store.getState()).toMatchObject({ files: ["a.ts"], loading: false, stale: true });

  answer = async () => ["a.ts", "b.ts"];
  expect(await index.ensureFileIndex("/p")).toEqual(["a.ts", "b.ts"]);
});

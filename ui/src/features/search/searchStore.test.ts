import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { searchReplace, searchTextStream, type SearchQuery, type SearchResult } from "../../bridge/search";
import { FakeBridge, type FakeChannel } from "../../bridge/testing/fakeBridge";
import { canReplace, createSearch, limitText, replacedText, replaceMessage, SEARCH_DELAY_MS, summaryText } from "./searchStore";

const ROOT = "/home/ana/proyecto";

// A result naming each file with one match per listed line.
function resultOf(files: Record<string, number>, truncated = false): SearchResult {
  const list = Object.entries(files).map(([path, count]) => ({
    path,
    matches: Array.from({ length: count }, (_, i) => ({ line: i + 1, col: 4, colEnd: 7, text: "let foo = 1;", ranges: [[4, 7]] })),
  }));
  return { files: list, total: list.reduce((n, f) => n + f.matches.length, 0), truncated, searched: list.length };
}

let bridge: FakeBridge;
// Searches the test answers by hand, in call order: `batch` streams files with the counts so far,
// `resolve` streams a whole result's files as one batch and answers its counts, as the program does.
interface Held {
  query: SearchQuery;
  batch: (b: SearchResult) => void;
  resolve: (r: SearchResult) => void;
  answer: (r: SearchResult) => void;
  reject: (e: string) => void;
}
let held: Held[];

beforeEach(() => {
  vi.useFakeTimers();
  bridge = new FakeBridge();
  held = [];
  bridge.command("search_text_stream", (a) => new Promise((answer, reject) => {
    const batch = (b: SearchResult) => bridge.send(a?.onBatch, b);
    held.push({
      query: a?.query as SearchQuery,
      batch,
      answer: (r) => answer({ ...r, files: [] }),
      resolve: (r) => {
        if (r.files.length > 0) batch(r);
        answer({ ...r, files: [] });
      },
      reject,
    });
  }));
  bridge.command("search_replace", () => ({ files: 2, replacements: 3 }));
  vi.stubGlobal("window", { __PELLMORANE__: bridge });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function setup() {
  const log: unknown[][] = [];
  let answerConfirm: (ok: boolean) => void = () => {};
  const api = createSearch({
    search: searchTextStream,
    replace: searchReplace,
    root: () => ROOT,
    confirm: (title, message, label) => {
      log.push(["confirm", title, message, label]);
      return new Promise((resolve) => (answerConfirm = resolve));
    },
    toastSuccess: (title) => log.push(["success", title]),
    toastError: (title, detail) => log.push(["error", title, detail]),
    reloadBuffer: (path) => log.push(["reload", path]),
  });
  return { api, log, confirm: (ok: boolean) => answerConfirm(ok) };
}

const searches = () => bridge.calls.filter((c) => c.cmd === "search_text_stream");
const replaces = () => bridge.calls.filter((c) => c.cmd === "search_replace").map((c) => c.args?.request);
const flush = async () => {
  await vi.advanceTimersByTimeAsync(0);
};

// Types `query`, lets the debounce run and answers its search.
async function showResult(api: ReturnType<typeof setup>["api"], query: string, result: SearchResult) {
  api.set({ query });
  await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
  held.at(-1)!.resolve(result);
  await flush();
}

describe("search scheduling", () => {
  it("sends one request for three quick keystrokes, built from the form with at most 5000 results", async () => {
    const { api } = setup();
    const close = api.openView();
    for (const query of ["f", "fo", "foo"]) {
      api.set({ query });
      await vi.advanceTimersByTimeAsync(100);
    }
    api.set({ replace: "bar", showReplace: true }); // not part of the request
    expect(searches()).toHaveLength(0);
    expect(api.store.getState().pending).toBe(true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(searches().map((c) => c.args?.query)).toEqual([
      { root: ROOT, query: "foo", regex: false, caseSensitive: false, wholeWord: false, include: "", exclude: "", maxResults: 5000 },
    ]);
    expect(api.store.getState()).toMatchObject({ pending: false, busy: true });
    api.set({ wholeWord: true, include: "src" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(searches().at(-1)?.args?.query).toMatchObject({ query: "foo", wholeWord: true, include: "src" });
    close();
  });

  it("drops the answer of an older request and keeps the busy flag until the newest answers", async () => {
    const { api } = setup();
    api.openView();
    api.set({ query: "fo" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    api.set({ query: "foo" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const [old, latest] = held;
    latest!.resolve(resultOf({ "src/b.rs": 2 }));
    await flush();
    old!.resolve(resultOf({ "src/a.rs": 9 }));
    await flush();
    expect(api.store.getState().shown?.request.query).toBe("foo");
    expect(summaryText(api.store.getState().shown!.result)).toBe("2 resultados en 1 archivo");
    expect(api.store.getState().busy).toBe(false);
  });

  it("clears the results at once, without a command, when the query is emptied", async () => {
    const { api } = setup();
    api.openView();
    await showResult(api, "foo", resultOf({ "a.rs": 1 }));
    api.set({ query: "food" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS); // on its way
    api.set({ query: "" });
    expect(api.store.getState()).toMatchObject({ shown: null, busy: false, pending: false });
    held.at(-1)!.resolve(resultOf({ "b.rs": 1 }));
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS * 2);
    expect(searches()).toHaveLength(2);
    expect(api.store.getState().shown).toBeNull();
  });

  it("shows a failed search as the error and keeps the shown result", async () => {
    const { api, log } = setup();
    api.openView();
    await showResult(api, "foo", resultOf({ "a.rs": 1, "b.rs": 2 }));
    api.set({ query: "foo(", regex: true });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    held.at(-1)!.reject("regex inválida: missing closing parenthesis at offset 4");
    await flush();
    expect(api.store.getState()).toMatchObject({ error: "regex inválida: missing closing parenthesis at offset 4", busy: false });
    expect(api.store.getState().shown?.request.query).toBe("foo");
    expect(log).toEqual([]);
    await showResult(api, "foo", resultOf({ "a.rs": 1 }));
    expect(api.store.getState().error).toBeNull();
  });

  it("searches again when the view is shown again, and not while it is hidden", async () => {
    const { api } = setup();
    const close = api.openView();
    await showResult(api, "foo", resultOf({ "a.rs": 1 }));
    close();
    expect(api.store.getState().shown).toBeNull();
    api.set({ query: "bar" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(searches()).toHaveLength(1);
    api.openView();
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(searches().at(-1)?.args?.query).toMatchObject({ query: "bar" });
  });

  it("shows streamed files as they come, in order, with the counts of the latest batch and the answer", async () => {
    const { api } = setup();
    api.openView();
    await showResult(api, "foo", resultOf({ "old.rs": 1 }));
    api.set({ query: "food" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const search = held.at(-1)!;
    // Until the first batch, the older result stays.
    expect(api.store.getState().shown?.request.query).toBe("foo");
    const batches = [resultOf({ "a.rs": 2, "b.rs": 1 }), resultOf({ "c.rs": 3 }), resultOf({ "d.rs": 1, "e.rs": 1 })];
    let total = 0, searched = 0;
    const seen: Array<[string[], number, boolean]> = [];
    for (const [i, b] of batches.entries()) {
      total += b.total;
      searched += b.searched + 10;
      search.batch({ ...b, total, searched, truncated: i === batches.length - 1 });
      const { shown, busy } = api.store.getState();
      seen.push([shown!.result.files.map((f) => f.path), shown!.result.total, busy]);
    }
    expect(seen).toEqual([
      [["a.rs", "b.rs"], 3, true],
      [["a.rs", "b.rs", "c.rs"], 6, true],
      [["a.rs", "b.rs", "c.rs", "d.rs", "e.rs"], 8, true],
    ]);
    expect(summaryText(api.store.getState().shown!.result)).toBe("8 resultados en 5 archivos (recortado)");
    search.answer({ files: [], total: 8, truncated: true, searched: 99 });
    await flush();
    const { shown, busy } = api.store.getState();
    expect(busy).toBe(false);
    expect(shown?.request.query).toBe("food");
    expect(shown?.result).toMatchObject({ total: 8, truncated: true, searched: 99 });
    expect(shown?.result.files.map((f) => [f.path, f.matches.length])).toEqual([["a.rs", 2], ["b.rs", 1], ["c.rs", 3], ["d.rs", 1], ["e.rs", 1]]);
    expect(canReplace(api.store.getState())).toBe(true);
  });

  it("stops a running search in the program when a newer one starts, the box is emptied or the view closes", async () => {
    const { api } = setup();
    const close = api.openView();
    const closed = () => bridge.channels.map((c) => (c as FakeChannel).closed);
    api.set({ query: "fo" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    api.set({ query: "foo" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(closed()).toEqual([true, false]);
    api.set({ query: "" });
    expect(closed()).toEqual([true, true]);
    api.set({ query: "bar" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    held.at(-1)!.resolve(resultOf({ "a.rs": 1 }));
    await flush();
    api.set({ query: "baz" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    // A search that answered is not closed again; the running one goes with the view.
    expect(closed()).toEqual([true, true, false, false]);
    close();
    expect(closed()).toEqual([true, true, false, true]);
  });

  it("drops the batches of an older search, and a search without files answers an empty result", async () => {
    const { api } = setup();
    api.openView();
    api.set({ query: "fo" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const old = held.at(-1)!;
    old.batch(resultOf({ "old.rs": 1 }));
    api.set({ query: "foo" });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const latest = held.at(-1)!;
    old.batch(resultOf({ "late.rs": 4 }));
    expect(api.store.getState().shown?.result.files.map((f) => f.path)).toEqual(["old.rs"]);
    latest.answer({ files: [], total: 0, truncated: false, searched: 7 });
    old.resolve(resultOf({ "later.rs": 1 }));
    await flush();
    expect(api.store.getState().shown).toEqual({ request: latest.query, result: { files: [], total: 0, truncated: false, searched: 7 } });
    expect(canReplace(api.store.getState())).toBe(false);
  });

  it("summarises counts in the singular, the plural and when cut at the limit", () => {
    const cases: Array<[SearchResult, string]> = [
      [resultOf({ "a.rs": 1 }), "1 resultado en 1 archivo"],
      [resultOf({ "a.rs": 1, "b.rs": 2 }), "3 resultados en 2 archivos"],
      [resultOf({ "a.rs": 5000 }, true), "5.000 resultados en 1 archivo (recortado)"],
    ];
    for (const [result, text] of cases) expect(summaryText(result)).toBe(text);
  });

  it.each([
    [3, 1, 'Se reemplazan 3 coincidencias en 1 archivo por "x".', "Reemplazadas 3 coincidencias en 1 archivo"],
    [1, 1, 'Se reemplaza 1 coincidencia en 1 archivo por "x".', "Reemplazada 1 coincidencia en 1 archivo"],
    [1200, 12, 'Se reemplazan 1.200 coincidencias en 12 archivos por "x".', "Reemplazadas 1.200 coincidencias en 12 archivos"],
    [0, 0, 'Se reemplazan 0 coincidencias en 0 archivos por "x".', "Reemplazadas 0 coincidencias en 0 archivos"],
  ])("words %i matches in %i files of a replace in the singular after one", (total, files, asked, done) => {
    expect(replaceMessage(total, files, "x")).toBe(asked);
    expect(replacedText({ replacements: total, files })).toBe(done);
  });

  it("names the limit in the plural", () => {
    expect(limitText(5000)).toBe("La búsqueda se detuvo al llegar a 5.000 coincidencias: afiná la búsqueda o los filtros para ver el resto.");
  });
});

describe("replace all", () => {
  it("replaces what the shown result names, reloads its files with a flash and searches again", async () => {
    const { api, log, confirm } = setup();
    api.openView();
    await showResult(api, "foo", resultOf({ "src/a.rs": 1, "src/b.rs": 2 }));
    api.set({ replace: "$1", showReplace: true });
    const done = api.replaceAll();
    await flush();
    expect(log).toEqual([["confirm", "Reemplazar en todos los archivos", 'Se reemplazan 3 coincidencias en 2 archivos por "$1".', "Reemplazar"]]);
    // The query changes while the confirmation is open: the replace still belongs to the shown result.
    api.set({ query: "foobar" });
    confirm(true);
    await done;
    expect(replaces()).toEqual([{
      query: { root: ROOT, query: "foo", regex: false, caseSensitive: false, wholeWord: false, include: "", exclude: "", maxResults: 5000 },
      replacement: "$1",
      paths: ["src/a.rs", "src/b.rs"],
    }]);
    expect(log.slice(1)).toEqual([
      ["success", "Reemplazadas 3 coincidencias en 2 archivos"],
      ["reload", `${ROOT}/src/a.rs`],
      ["reload", `${ROOT}/src/b.rs`],
    ]);
    const before = searches().length;
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(searches().length).toBe(before + 1);
    expect(searches().at(-1)?.args?.query).toMatchObject({ query: "foobar" });
  });

  it("sends nothing while a newer request waits or runs, or when the user declines", async () => {
    const { api, log, confirm } = setup();
    api.openView();
    await showResult(api, "foo", resultOf({ "a.rs": 1 }));
    api.set({ query: "fooo" }); // debouncing
    expect(canReplace(api.store.getState())).toBe(false);
    await api.replaceAll();
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS); // running
    expect(api.store.getState().busy).toBe(true);
    expect(canReplace(api.store.getState())).toBe(false);
    await api.replaceAll();
    expect(log).toEqual([]);
    held.at(-1)!.resolve(resultOf({ "a.rs": 2 }));
    await flush();
    expect(canReplace(api.store.getState())).toBe(true);
    const declined = api.replaceAll();
    await flush();
    confirm(false);
    await declined;
    expect(replaces()).toEqual([]);
    await showResult(api, "nada", resultOf({}));
    expect(canReplace(api.store.getState())).toBe(false);
  });

  it("a failed newer search leaves the older result shown but not replaceable", async () => {
    const { api, log } = setup();
    api.openView();
    await showResult(api, "foo", resultOf({ "a.rs": 1 }));
    api.set({ query: "foo(", regex: true });
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    held.at(-1)!.reject("expresión regular inválida");
    await flush();
    const state = api.store.getState();
    expect(state.error).toBe("expresión regular inválida");
    expect(state.shown?.request.query).toBe("foo");
    expect(canReplace(state)).toBe(false);
    await api.replaceAll();
    expect(log).toEqual([]);
  });

  it("reports a failed replace and leaves the result as it was", async () => {
    const { api, log, confirm } = setup();
    bridge.command("search_replace", () => {
      throw "no se pudo escribir src/a.rs: Permission denied";
    });
    api.openView();
    const result = resultOf({ "src/a.rs": 1 });
    await showResult(api, "foo", result);
    const done = api.replaceAll();
    await flush();
    confirm(true);
    await done;
    expect(log.slice(1)).toEqual([["error", "No se pudo reemplazar", "no se pudo escribir src/a.rs: Permission denied"]]);
    expect(api.store.getState().shown?.result).toEqual(result);
    expect(canReplace(api.store.getState())).toBe(true);
  });
});

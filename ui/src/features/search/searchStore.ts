// The project search: the query and its options for the page, and, while the view is shown, the
// debounced searches, the shown result with the request that produced it, and replace-all over it.
import { createStore, type StoreApi } from "zustand/vanilla";

import { debounce } from "../../base/debounce";
import { countText, plural } from "../../base/plural";
import { joinPath } from "../../base/path";
import { errorText } from "../../base/errors";
import type { ReplaceRequest, ReplaceResult, SearchQuery, SearchResult } from "../../bridge/search";

export const SEARCH_DELAY_MS = 260;
export const MAX_RESULTS = 5000;

export interface SearchForm {
  query: string;
  replace: string;
  regex: boolean;
  caseSensitive: boolean;
  wholeWord: boolean;
  include: string;
  exclude: string;
  showReplace: boolean;
  showFilters: boolean;
  focusNonce: number;
}

export interface Shown {
  request: SearchQuery;
  result: SearchResult;
}

export interface SearchState extends SearchForm {
  // What the view shows, kept only while it is shown.
  shown: Shown | null;
  busy: boolean;
  error: string | null;
  // A newer request waits for the debounce.
  pending: boolean;
  replacing: boolean;
  // Relative paths of collapsed result files.
  collapsed: Record<string, true>;
}

export interface SearchDeps {
  // Hands out the files in batches as they are found; answers the final counts. An aborted `signal` stops
  // the search where it runs.
  search(query: SearchQuery, onBatch: (batch: SearchResult) => void, signal: AbortSignal): Promise<SearchResult>;
  replace(request: ReplaceRequest): Promise<ReplaceResult>;
  root(): string | null;
  confirm(title: string, message: string, confirmLabel: string): Promise<boolean>;
  toastSuccess(title: string): void;
  toastError(title: string, detail: string): void;
  reloadBuffer(path: string): void;
  delayMs?: number;
}

const FORM: SearchForm = Object.freeze({
  query: "", replace: "", regex: false, caseSensitive: false, wholeWord: false, include: "", exclude: "",
  showReplace: false, showFilters: false, focusNonce: 0,
});
const NO_VIEW = Object.freeze({ shown: null, busy: false, error: null, pending: false, replacing: false, collapsed: {} });

export function requestOf(form: SearchForm, root: string | null): SearchQuery | null {
  if (!root) return null;
  const { query, regex, caseSensitive, wholeWord, include, exclude } = form;
  return { root, query, regex, caseSensitive, wholeWord, include, exclude, maxResults: MAX_RESULTS };
}

// Replace-all acts on the shown result, and only when no newer search is on its way or has failed: after a
// failure the shown result belongs to an older query than the one in the box.
export const canReplace = (s: SearchState): boolean =>
  s.shown !== null && s.shown.result.total > 0 && s.shown.result.files.length > 0 && !s.pending && !s.busy && !s.replacing
  && s.error === null;

const matches = (n: number) => countText(n, "coincidencia", "coincidencias");
const files = (n: number) => countText(n, "archivo", "archivos");

// "3 resultados en 2 archivos", with " (recortado)" when the search stopped at its limit.
export function summaryText(result: SearchResult): string {
  const text = `${countText(result.total, "resultado", "resultados")} en ${files(result.files.length)}`;
  return result.truncated ? `${text} (recortado)` : text;
}

// The line under the results of a search that stopped at its limit.
export const limitText = (limit: number) =>
  `La búsqueda se detuvo al llegar a ${matches(limit)}: afiná la búsqueda o los filtros para ver el resto.`;

export const REPLACE_TITLE = "Reemplazar en todos los archivos";
export const replaceMessage = (total: number, fileCount: number, replacement: string) =>
  `Se ${plural(total, "reemplaza", "reemplazan")} ${matches(total)} en ${files(fileCount)} por "${replacement}".`;
export const replacedText = (answer: ReplaceResult) =>
  `${plural(answer.replacements, "Reemplazada", "Reemplazadas")} ${matches(answer.replacements)} en ${files(answer.files)}`;
export const REPLACE_FAILED = "No se pudo reemplazar";

export function createSearch(deps: SearchDeps) {
  const store: StoreApi<SearchState> = createStore<SearchState>()(() => ({ ...FORM, ...NO_VIEW }));
  const get = () => store.getState();
  let sequence = 0;
  let lastRequest: string | null = null;
  let open = false;
  // The search still running; a newer one, an emptied box or a closed view stops it.
  let running: AbortController | null = null;
  const stopRunning = () => {
    running?.abort();
    running = null;
  };

  const run = debounce((request: SearchQuery) => {
    stopRunning();
    const mine = ++sequence;
    const control = new AbortController();
    running = control;
    store.setState({ pending: false, busy: true });
    // The older result stays until this search finds its first file, so the list does not blink empty.
    let files: SearchResult["files"] | null = null;
    const onBatch = (batch: SearchResult) => {
      if (mine !== sequence) return;
      files = files ? files.concat(batch.files) : batch.files;
      const result = { files, total: batch.total, truncated: batch.truncated, searched: batch.searched };
      store.setState({ shown: { request, result }, error: null });
    };
    deps.search(request, onBatch, control.signal).finally(() => {
      if (running === control) running = null;
    }).then(
      (answer) => {
        if (mine !== sequence) return;
        const result = { files: files ?? [], total: answer.total, truncated: answer.truncated, searched: answer.searched };
        store.setState({ shown: { request, result }, error: null, busy: false });
      },
      (failure: unknown) => {
        if (mine === sequence) store.setState({ error: errorText(failure), busy: false });
      },
    );
  }, deps.delayMs ?? SEARCH_DELAY_MS);

  function schedule(request: SearchQuery | null): void {
    if (!request) return;
    if (request.query === "") {
      // Nothing to wait for: the results go now and an answer on its way is dropped.
      run.cancel();
      stopRunning();
      sequence++;
      store.setState({ shown: null, busy: false, error: null, pending: false });
      return;
    }
    store.setState({ pending: true });
    run(request);
  }

  const currentRequest = () => requestOf(get(), deps.root());

  const follow = (s: SearchState) => {
    const request = requestOf(s, deps.root());
    const text = JSON.stringify(request);
    if (text === lastRequest) return;
    lastRequest = text;
    schedule(request);
  };

  // While the view is shown, every change of the request schedules a search; the first one at once.
  function openView(): () => void {
    open = true;
    lastRequest = null;
    follow(get());
    const stop = store.subscribe((s) => follow(s));
    return () => {
      stop();
      open = false;
      run.cancel();
      stopRunning();
      sequence++;
      lastRequest = null;
      store.setState({ ...NO_VIEW });
    };
  }

  function focusSearch(text?: string): void {
    store.setState((s) => (text === undefined ? { focusNonce: s.focusNonce + 1 } : { focusNonce: s.focusNonce + 1, query: text }));
  }

  async function replaceAll(): Promise<void> {
    const s = get();
    if (!canReplace(s) || !s.shown) return;
    const { request, result } = s.shown;
    const replacement = s.replace;
    const confirmed = await deps.confirm(REPLACE_TITLE, replaceMessage(result.total, result.files.length, replacement), "Reemplazar");
    if (!confirmed) return;
    store.setState({ replacing: true });
    let answer: ReplaceResult;
    try {
      answer = await deps.replace({ query: request, replacement, paths: result.files.map((f) => f.path) });
    } catch (failure) {
      deps.toastError(REPLACE_FAILED, errorText(failure));
      return;
    } finally {
      store.setState({ replacing: false });
    }
    deps.toastSuccess(replacedText(answer));
    for (const file of result.files) deps.reloadBuffer(joinPath(request.root, file.path));
    if (open) schedule(currentRequest());
  }

  return {
    store,
    openView,
    focusSearch,
    replaceAll,
    // Enter in the query field.
    searchNow: () => {
      if (open) schedule(currentRequest());
    },
    set: (change: Partial<SearchForm>) => store.setState(change),
    toggleCollapsed: (path: string) =>
      store.setState((s) => {
        const collapsed = { ...s.collapsed };
        if (collapsed[path]) delete collapsed[path];
        else collapsed[path] = true;
        return { collapsed };
      }),
    collapseAll: () =>
      store.setState((s) => ({ collapsed: Object.fromEntries((s.shown?.result.files ?? []).map((f) => [f.path, true as const])) })),
    clear: () => store.setState({ query: "", replace: "" }),
  };
}

export type SearchApi = ReturnType<typeof createSearch>;

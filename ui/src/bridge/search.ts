// Text search and replace across a folder tree; columns and ranges count UTF-16 units.
import { invokeCommand, newChannel } from "./commands";

export interface SearchQuery {
  root: string;
  query: string;
  regex: boolean;
  caseSensitive: boolean;
  wholeWord: boolean;
  // Comma-separated globs.
  include: string;
  exclude: string;
  maxResults: number;
}

export interface SearchMatch {
  line: number;
  col: number;
  colEnd: number;
  // The shown part of the line, "…" first when it does not start the line.
  text: string;
  // [start, end] in `text`.
  ranges: number[][];
}

export interface SearchFile {
  // Relative to the root, "/"-separated.
  path: string;
  matches: SearchMatch[];
}

export interface SearchResult {
  files: SearchFile[];
  total: number;
  truncated: boolean;
  searched: number;
}

export interface ReplaceRequest {
  query: SearchQuery;
  replacement: string;
  // Relative to the query's root.
  paths: string[];
}

export interface ReplaceResult {
  files: number;
  replacements: number;
}

// Rejects with "regex inválida: …" for a pattern that does not compile.
export const searchText = (query: SearchQuery) => invokeCommand<SearchResult>("search_text", { query });
// The same search handed out as it runs: `onBatch` hears the files found since the batch before, in walk
// order, with the counts so far; the answer brings the final counts and no files. Aborting `signal` stops
// the search in the program at its next batch.
export function searchTextStream(query: SearchQuery, onBatch: (batch: SearchResult) => void, signal?: AbortSignal) {
  const channel = newChannel<SearchResult>(onBatch);
  const stop = () => channel.close();
  signal?.addEventListener("abort", stop, { once: true });
  return invokeCommand<SearchResult>("search_text_stream", { query, onBatch: channel }).finally(() => signal?.removeEventListener("abort", stop));
}
export const searchReplace = (request: ReplaceRequest) => invokeCommand<ReplaceResult>("search_replace", { request });

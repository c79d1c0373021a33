// The single road from the page to opencode: the connection from `server_config`, the project folder on
// every request, the raw request, the typed calls of the request table and the event stream.

import { retryDelay, SseParser } from "../../base/sse";
import { inDesktopApp, serverConfig as bridgeServerConfig, type ServerConfig } from "../../bridge";
import { OPENCODE_NOT_ANSWERING, OpencodeError, OpencodeTransportError, clientErrorMessage, requestErrorMessage } from "./errors";
import { OPENCODE_REQUESTS, requestPath, type HttpMethod, type RequestName } from "./requests";

export interface OpencodeConnection {
  baseUrl: string;
  headers: Record<string, string>;
  worktree: string;
}

export const DIRECTORY_HEADER = "x-opencode-directory";
export const BROWSER_CONNECTION: OpencodeConnection = { baseUrl: "http://127.0.0.1:4096", headers: {}, worktree: "" };

export interface ConnectionLimits {
  /** One readiness GET or one event-stream answer head. */
  attemptMs: number;
  /** The whole readiness wait; past it the wait fails as a transport failure. */
  readyMs: number;
  readyRetryBaseMs: number;
  streamRetryBaseMs: number;
  retryCapMs: number;
}

export const DEFAULT_LIMITS: ConnectionLimits = {
  attemptMs: 5000,
  readyMs: 120000,
  readyRetryBaseMs: 250,
  streamRetryBaseMs: 3000,
  retryCapMs: 30000,
};

export interface ConnectionOptions {
  /** null outside the desktop app. */
  serverConfig?: () => Promise<ServerConfig | null>;
  fetch?: typeof fetch;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  limits?: Partial<ConnectionLimits>;
}

export interface CallOptions<Body> {
  params?: Record<string, string>;
  query?: Record<string, string>;
  body?: Body;
  /** Raise on an HTTP error status instead of yielding no data. */
  throwOnError?: boolean;
}

type BodyOf<N extends RequestName> = (typeof OPENCODE_REQUESTS)[N] extends { readonly body?: infer B } ? B : undefined;

export interface OpencodeClient {
  /** The answer's data; undefined for an HTTP error unless `throwOnError`. A transport failure raises. */
  call<T = unknown, N extends RequestName = RequestName>(name: N, options?: CallOptions<BodyOf<N>>): Promise<T | undefined>;
}

export interface Opencode {
  connectionInfo(): Promise<OpencodeConnection>;
  resetConnection(): void;
  opencodeRequest<T = unknown>(method: HttpMethod, path: string, body?: unknown, query?: Record<string, string>): Promise<T | string | undefined>;
  opencodeClient(): OpencodeClient;
  readEventStream(path: string, onError: (error: unknown) => void, signal?: AbortSignal): AsyncGenerator<unknown, void, undefined>;
}

const defaultServerConfig = async () => (inDesktopApp() ? bridgeServerConfig() : null);
const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function basicAuth(username: string, password: string): string {
  const bytes = new TextEncoder().encode(`${username}:${password}`);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}

export function connectionOf(config: ServerConfig | null): OpencodeConnection {
  if (!config) return BROWSER_CONNECTION;
  return {
    baseUrl: config.url.replace(/\/+$/, ""),
    headers: { Authorization: basicAuth(config.username, config.password) },
    worktree: config.worktree ?? "",
  };
}

// A GET or HEAD carries the folder as the "directory" query key instead of the header.
export function folderToQuery(url: URL, headers: Record<string, string>): void {
  const value = headers[DIRECTORY_HEADER];
  if (value === undefined) return;
  delete headers[DIRECTORY_HEADER];
  if (url.searchParams.has("directory")) return;
  let plain = value;
  try {
    plain = decodeURIComponent(value);
  } catch {
    // not an encoded folder: sent as it is
  }
  url.searchParams.set("directory", plain);
}

function isAbort(error: unknown): boolean {
  return error instanceof Error && (error.name === "AbortError" || error.name === "TimeoutError");
}

export function createOpencode(options: ConnectionOptions = {}): Opencode {
  const serverConfig = options.serverConfig ?? defaultServerConfig;
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const sleep = options.sleep ?? defaultSleep;
  const now = options.now ?? (() => Date.now());
  const limits = { ...DEFAULT_LIMITS, ...options.limits };

  let pending: Promise<OpencodeConnection> | undefined;
  let settled: OpencodeConnection | undefined;
  let client: OpencodeClient | undefined;

  // Any HTTP answer to a cheap GET shows that opencode takes requests.
  async function untilAnswering(connection: OpencodeConnection): Promise<void> {
    const started = now();
    for (let attempt = 1; ; attempt++) {
      const url = new URL(`${connection.baseUrl}/session/status`);
      if (connection.worktree) url.searchParams.set("directory", connection.worktree);
      try {
        const answer = await doFetch(url, { headers: connection.headers, signal: AbortSignal.timeout(limits.attemptMs) });
        await answer.body?.cancel();
        return;
      } catch (error) {
        const wait = retryDelay(attempt, limits.readyRetryBaseMs, limits.retryCapMs);
        if (now() - started + wait > limits.readyMs) throw new OpencodeTransportError(OPENCODE_NOT_ANSWERING, { cause: error });
        await sleep(wait);
      }
    }
  }

  function connectionInfo(): Promise<OpencodeConnection> {
    if (pending) return pending;
    const attempt = (async () => {
      const connection = connectionOf(await serverConfig());
      await untilAnswering(connection);
      return connection;
    })();
    pending = attempt;
    attempt.then(
      (connection) => {
        if (pending === attempt) settled = connection;
      },
      () => {
        // A failed lookup is not kept: the next use asks again.
        if (pending === attempt) pending = undefined;
      },
    );
    return attempt;
  }

  function resetConnection(): void {
    pending = undefined;
    settled = undefined;
    client = undefined;
  }

  // opencode may have ended and the core started another on a new port: forget the one that failed.
  function dropAfterTransportFailure(connection: OpencodeConnection): void {
    if (settled === connection) resetConnection();
  }

  function withFolder(connection: OpencodeConnection, headers: Record<string, string>): Record<string, string> {
    const out = { ...connection.headers, ...headers };
    if (connection.worktree) out[DIRECTORY_HEADER] = encodeURIComponent(connection.worktree);
    return out;
  }

  // Sends and reads the whole answer. A transport failure drops the connection; a GET is then tried once
  // more on a fresh one (nothing of it can have changed anything), other methods fail at once.
  async function exchange(method: HttpMethod, build: (connection: OpencodeConnection) => { url: URL; init: RequestInit }) {
    for (let tries = 0; ; tries++) {
      const connection = await connectionInfo();
      const { url, init } = build(connection);
      try {
        const answer = await doFetch(url, { ...init, method });
        return { url, answer, text: await answer.text() };
      } catch (error) {
        dropAfterTransportFailure(connection);
        if (method !== "GET" || tries > 0) throw error;
      }
    }
  }

  const jsonHeaders = (connection: OpencodeConnection, body: unknown) =>
    withFolder(connection, body === undefined ? {} : { "Content-Type": "application/json" });

  async function opencodeRequest<T = unknown>(method: HttpMethod, path: string, body?: unknown, query?: Record<string, string>) {
    const { answer, text } = await exchange(method, (connection) => {
      const url = new URL(connection.baseUrl + path);
      const keys: Record<string, string> = {};
      if (method === "GET" && connection.worktree) keys.directory = connection.worktree;
      Object.assign(keys, query);
      for (const [key, value] of Object.entries(keys)) url.searchParams.set(key, value);
      return { url, init: { headers: jsonHeaders(connection, body), body: body === undefined ? undefined : JSON.stringify(body) } };
    });
    if (answer.status < 200 || answer.status > 299) throw new OpencodeError(answer.status, requestErrorMessage(answer.statusText, text));
    if (text === "") return undefined;
    try {
      return JSON.parse(text) as T;
    } catch {
      return text;
    }
  }

  function makeClient(): OpencodeClient {
    return {
      async call<T>(name: RequestName, call: CallOptions<unknown> = {}): Promise<T | undefined> {
        const entry = OPENCODE_REQUESTS[name];
        const { url, answer, text } = await exchange(entry.method, (connection) => {
          const url = new URL(connection.baseUrl + requestPath(entry.path, call.params));
          for (const [key, value] of Object.entries(call.query ?? {})) url.searchParams.set(key, value);
          const headers = jsonHeaders(connection, call.body);
          if (entry.method === "GET") folderToQuery(url, headers);
          return { url, init: { headers, redirect: "follow", body: call.body === undefined ? undefined : JSON.stringify(call.body) } };
        });
        if (!answer.ok) {
          if (call.throwOnError) throw new OpencodeError(answer.status, clientErrorMessage(entry.method, url.toString(), answer.status, answer.statusText, text));
          return undefined;
        }
        if (answer.status === 204 || answer.headers.get("Content-Length") === "0") return {} as T;
        const type = answer.headers.get("Content-Type") ?? "application/json";
        if (!type.includes("json")) return text as T;
        if (text === "") return {} as T;
        return JSON.parse(text) as T;
      },
    };
  }

  function opencodeClient(): OpencodeClient {
    client ??= makeClient();
    return client;
  }

  async function* readEventStream(path: string, onError: (error: unknown) => void, signal?: AbortSignal) {
    const parser = new SseParser();
    let base = limits.streamRetryBaseMs;
    for (let attempt = 1; !signal?.aborted; attempt++) {
      let connection: OpencodeConnection | undefined;
      let reader: ReadableStreamDefaultReader<string> | undefined;
      const head = new AbortController();
      const stop = () => head.abort();
      signal?.addEventListener("abort", stop, { once: true });
      try {
        connection = await connectionInfo();
        const headers = withFolder(connection, { Accept: "text/event-stream" });
        if (parser.lastEventId !== undefined) headers["Last-Event-ID"] = parser.lastEventId;
        const timer = setTimeout(() => head.abort(new OpencodeTransportError(OPENCODE_NOT_ANSWERING)), limits.attemptMs);
        let answer: Response;
        try {
          answer = await doFetch(new URL(connection.baseUrl + path), { headers, signal: head.signal });
        } catch (error) {
          if (!signal?.aborted) dropAfterTransportFailure(connection);
          throw error;
        } finally {
          clearTimeout(timer);
        }
        if (!answer.ok) throw new Error(`SSE failed: ${answer.status} ${answer.statusText}`);
        if (!answer.body) throw new Error("No body in SSE response");
        reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
        try {
          for (;;) {
            const chunk = await reader.read();
            if (chunk.done) return;
            for (const event of parser.feed(chunk.value)) yield event.data;
          }
        } catch (error) {
          if (!signal?.aborted) dropAfterTransportFailure(connection);
          throw error;
        }
      } catch (error) {
        if (signal?.aborted) return;
        onError(isAbort(error) && !(error instanceof OpencodeTransportError) ? new OpencodeTransportError(OPENCODE_NOT_ANSWERING, { cause: error }) : error);
        if (parser.retry !== undefined) base = parser.retry;
        await sleep(retryDelay(attempt, base, limits.retryCapMs));
      } finally {
        signal?.removeEventListener("abort", stop);
        // The stream is dropped either way; a reader that already broke has nothing to cancel.
        void reader?.cancel().catch(() => {});
      }
    }
  }

  return { connectionInfo, resetConnection, opencodeRequest, opencodeClient, readEventStream };
}

// The one connection to the PC's live events ("/hub/events"), read by hand because EventSource can't send
// the bearer. It reconnects after any break and tells every screen to read its state again whenever
// events may have been missed: after each (re)connect, after the PC's own {"type":"resync"}, and after
// the phone slept or changed networks (a dead connection there often never reports an error).
import { SseParser, retryDelay } from "../base/sse";
import { ApiError, type PhoneApi } from "./api";
import { publishHub, publishResync } from "./events";

export type LinkState = "connecting" | "live" | "reconnecting" | "unauthorized";

export interface LinkStatus {
  state: LinkState;
  /** The last failure's text, shown beside the state; null while live. */
  error: string | null;
}

/** The PC writes a comment every 15 s of silence; twice that and more without a byte means the line is dead. */
export const SILENCE_MS = 35_000;
/** Hidden this long (the phone slept, the app was in the background): reconnect on return. */
export const AWAY_MS = 10_000;
const RETRY_BASE_MS = 1000;
const RETRY_CAP_MS = 15_000;

export interface LinkEnvironment {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Calls back when the network comes back or the page shows again; returns the removal. */
  onWake(callback: (reason: "online" | "visible" | "hidden") => void): () => void;
}

export const browserEnvironment: LinkEnvironment = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  onWake(callback) {
    const online = () => callback("online");
    const visibility = () => callback(document.visibilityState === "visible" ? "visible" : "hidden");
    window.addEventListener("online", online);
    document.addEventListener("visibilitychange", visibility);
    return () => {
      window.removeEventListener("online", online);
      document.removeEventListener("visibilitychange", visibility);
    };
  },
};

export interface HubLink {
  stop(): void;
  /** Drops the current connection and opens a new one at once (a resync follows). */
  reconnect(): void;
  /**
   * The session whose messages (its streamed answer, "message.*") the connection also carries: the PC
   * sends them only to a connection that names the session. Changing it reconnects.
   */
  follow(sessionId: string | null): void;
}

export function connectHub(api: PhoneApi, onStatus: (status: LinkStatus) => void, env: LinkEnvironment = browserEnvironment): HubLink {
  let stopped = false;
  let attempt = 0;
  let abort: AbortController | null = null;
  let retryTimer: unknown = null;
  let silenceTimer: unknown = null;
  let lastByte = env.now();
  let hiddenAt: number | null = null;
  let status: LinkStatus = { state: "connecting", error: null };
  let followed: string | null = null;

  const report = (next: LinkStatus) => {
    if (next.state === status.state && next.error === status.error) return;
    status = next;
    onStatus(next);
  };

  const armSilence = () => {
    if (silenceTimer !== null) env.clearTimeout(silenceTimer);
    silenceTimer = env.setTimeout(() => {
      silenceTimer = null;
      restart("La PC dejó de responder");
    }, SILENCE_MS);
  };

  // Ends the current connection (if any) and opens the next one, at once or after the back-off.
  function restart(error: string | null, immediately = true) {
    if (stopped) return;
    abort?.abort();
    abort = null;
    if (retryTimer !== null) env.clearTimeout(retryTimer);
    retryTimer = null;
    if (silenceTimer !== null) env.clearTimeout(silenceTimer);
    silenceTimer = null;
    report({ state: "reconnecting", error });
    if (immediately) {
      void open();
      return;
    }
    attempt += 1;
    retryTimer = env.setTimeout(() => {
      retryTimer = null;
      void open();
    }, retryDelay(attempt, RETRY_BASE_MS, RETRY_CAP_MS));
  }

  async function open() {
    if (stopped) return;
    const mine = new AbortController();
    abort = mine;
    let response: Response;
    try {
      const path = followed ? `/hub/events?session=${encodeURIComponent(followed)}` : "/hub/events";
      response = await api.request(path, { headers: { Accept: "text/event-stream" }, signal: mine.signal, cache: "no-store" });
    } catch (error) {
      if (mine !== abort) return; // replaced on purpose
      if (error instanceof ApiError && error.status === 401) {
        stopped = true;
        abort = null;
        report({ state: "unauthorized", error: error.message });
        return;
      }
      restart(error instanceof Error ? error.message : String(error), false);
      return;
    }
    if (mine !== abort) return;
    const body = response.body;
    if (!body) {
      restart("La PC no mandó los eventos", false);
      return;
    }
    const reader = body.getReader();
    const decoder = new TextDecoder();
    const parser = new SseParser();
    let announced = false;
    lastByte = env.now();
    armSilence();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (mine !== abort) return;
        if (done) break;
        lastByte = env.now();
        armSilence();
        if (!announced) {
          // The head and ": ok" arrive first: from here on nothing is missed.
          announced = true;
          attempt = 0;
          report({ state: "live", error: null });
          publishResync(followed);
        }
        for (const event of parser.feed(decoder.decode(value, { stream: true }))) {
          const data = event.data as { type?: unknown } | null;
          if (data && typeof data === "object" && data.type === "resync") publishResync(followed);
          else publishHub(event);
        }
      }
    } catch (error) {
      if (mine !== abort) return;
      restart(error instanceof Error ? error.message : String(error), false);
      return;
    }
    if (mine !== abort) return;
    restart("Se cortó la conexión con la PC", false);
  }

  const removeWake = env.onWake((reason) => {
    if (stopped) return;
    if (reason === "hidden") {
      hiddenAt = env.now();
      return;
    }
    const away = reason === "visible" && hiddenAt !== null && env.now() - hiddenAt >= AWAY_MS;
    if (reason === "visible") hiddenAt = null;
    // A network change or a long sleep: the old connection may look open and be dead.
    if (reason === "online" || away || env.now() - lastByte >= SILENCE_MS) restart(null);
  });

  onStatus(status);
  void open();

  return {
    stop() {
      stopped = true;
      abort?.abort();
      abort = null;
      if (retryTimer !== null) env.clearTimeout(retryTimer);
      if (silenceTimer !== null) env.clearTimeout(silenceTimer);
      removeWake();
    },
    reconnect: () => restart(null),
    follow(sessionId) {
      if (sessionId === followed) return;
      followed = sessionId;
      restart(null);
    },
  };
}

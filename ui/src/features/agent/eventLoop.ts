// The one loop over opencode's event stream: it reconnects after a break, reads the lists again after
// every (re)connection, and a slow status poll catches what the stream missed.
import type { AgentCore } from "./agentCore";
import { isRecord } from "../../base/record";
import type { AgentLoads } from "./loads";

export const RECONNECT_MS = 1500;
export const STATUS_POLL_MS = 5000;
export const RESYNC_ATTEMPTS = 8;
export const RESYNC_STEP_MS = 800;

const wait = (ms: number, stopped: () => boolean) =>
  new Promise<void>((resolve) => {
    if (stopped()) resolve();
    else setTimeout(resolve, ms);
  });

export interface EventLoopParts {
  loads: Pick<AgentLoads, "loadSessions" | "loadAgentConfig" | "loadMessages">;
  handleEvent(event: unknown): void;
  applyStatusMap(map: unknown): void;
}

// Starts the loop unless it runs; the function returned stops it (the same one while it runs).
export function createEventLoop(core: AgentCore, parts: EventLoopParts): () => () => void {
  const { get, set, deps } = core;
  const { opencode } = deps;
  const { loads, handleEvent, applyStatusMap } = parts;
  let running: (() => void) | undefined;

  return function startEventLoop(): () => void {
    if (running) return running;
    let stopped = false;
    const abort = new AbortController();
    let cancelWait: (() => void) | undefined;
    const isStopped = () => stopped;

    const resync = async () => {
      deps.onResync?.("start");
      for (let n = 1; n <= RESYNC_ATTEMPTS && !stopped; n++) {
        if (await loads.loadSessions()) break;
        await wait(RESYNC_STEP_MS * n, isStopped);
      }
      if (stopped) return;
      // A failed providers read is shown through modelsError; the other reads keep their last answer.
      await loads.loadAgentConfig().catch(() => {});
      const active = get().activeSessionId;
      if (active !== null && !stopped) await loads.loadMessages(active, true);
      if (!stopped) deps.onResync?.("end");
    };

    const loop = async () => {
      while (!stopped) {
        try {
          for await (const event of opencode.readEventStream("/event", () => set({ connected: false }), abort.signal)) {
            if (stopped) return;
            const type = isRecord(event) ? event.type : undefined;
            if (type === "server.connected" || !get().connected) {
              set({ connected: true });
              void resync();
            }
            handleEvent(event);
          }
        } catch {
          // the stream broke: reconnect below
        }
        set({ connected: false });
        if (stopped) return;
        await new Promise<void>((resolve) => {
          const timer = setTimeout(resolve, RECONNECT_MS);
          cancelWait = () => {
            clearTimeout(timer);
            resolve();
          };
        });
        cancelWait = undefined;
      }
    };

    const poll = setInterval(() => {
      if (deps.pageHidden() || !get().connected) return;
      // The event stream is what keeps the status; this poll only catches what it missed, and tries again soon.
      opencode.opencodeRequest<unknown>("GET", "/session/status").then(applyStatusMap, () => {});
    }, STATUS_POLL_MS);

    void loop();
    const stop = () => {
      if (stopped) return;
      stopped = true;
      abort.abort();
      cancelWait?.();
      clearInterval(poll);
      running = undefined;
    };
    running = stop;
    return stop;
  };
}

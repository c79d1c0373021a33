// Waiting on the followed session: for its store to reach a state (a command's run beginning, the reason
// of its refusal), and for the live link to follow a session just made.
import type { StoreApi } from "zustand/vanilla";

import type { Conversation } from "./conversation";

type Watched<S> = Pick<StoreApi<S>, "getState" | "subscribe">;

export interface Wait {
  /** True once the state held, false after the limit or at `cancel`. */
  promise: Promise<boolean>;
  cancel(): void;
}

/** Waits until `holds` is true of the store's state (at once when it is already), for `limitMs` at most. */
export function until<S>(store: Watched<S>, holds: (state: S) => boolean, limitMs?: number): Wait {
  let cancel = () => {};
  const promise = new Promise<boolean>((resolve) => {
    if (holds(store.getState())) return resolve(true);
    const timer = limitMs === undefined ? null : setTimeout(() => cancel(), limitMs);
    const off = store.subscribe((state) => {
      if (!holds(state)) return;
      off();
      if (timer) clearTimeout(timer);
      resolve(true);
    });
    cancel = () => {
      off();
      if (timer) clearTimeout(timer);
      resolve(false);
    };
  });
  return { promise, cancel: () => cancel() };
}

/**
 * A command's outcome from its `answer`. The answer comes when the run is over, so the run having begun
 * (the session works) is as good as one; what follows shows in the conversation. opencode answers a
 * refusal with a bare 500 and sends its reason as the session's error event: the refusal fails with that
 * reason when it comes within `reasonWaitMs`, else with the answer's own failure.
 */
export async function commandOutcome(store: Watched<{ conversation: Conversation }>, answer: Promise<unknown>, reasonWaitMs: number): Promise<void> {
  const began = until(store, (state) => state.conversation.status !== null);
  try {
    const first = await Promise.race([answer.then(() => "answered"), began.promise.then((yes) => (yes ? "began" : "answered"))]);
    if (first === "began") answer.catch(() => {});
  } catch (error) {
    const reason = until(store, (state) => state.conversation.failure !== null, reasonWaitMs);
    const known = await reason.promise;
    throw known ? new Error(store.getState().conversation.failure!) : error;
  } finally {
    began.cancel();
  }
}

/**
 * A new session's first prompt waits until the live link follows the session and the read after that is
 * done, so none of its answer goes by unseen; after `limitMs` it goes anyway.
 */
export function createFollowWaits(limitMs: number) {
  let waiting: Array<{ id: string; done: () => void }> = [];
  return {
    /** Resolves once `followed` names the session and its read is over, or after the limit. */
    wait(id: string): Promise<void> {
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          waiting = waiting.filter((w) => w !== waiter);
          resolve();
        }, limitMs);
        const waiter = {
          id,
          done: () => {
            clearTimeout(timer);
            resolve();
          },
        };
        waiting.push(waiter);
      });
    },
    /** The live link came back following `following`; `reading` is the read that started then. */
    followed(following: string | null, reading: Promise<void>): void {
      const ready = waiting.filter((w) => w.id === following);
      waiting = waiting.filter((w) => w.id !== following);
      for (const w of ready) void reading.finally(w.done);
    },
    /** Lets every wait go (the view closed). */
    release(): void {
      for (const w of waiting.splice(0)) w.done();
    },
  };
}

// Waiting on the session's store: for a state to hold, and for the live link to follow a new session.
import type { StoreApi } from "zustand/vanilla";

// Resolves true once `holds` is true of the state (at once when it is already), false after `limitMs`
// or at `cancel`.
export function untilState<S>(store: StoreApi<S>, holds: (state: S) => boolean, limitMs?: number) {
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

// Waiters for the live link to follow a session: each ends when a resync that follows it has read the
// conversation again, or after `limitMs` whatever happens.
export function followWaits(limitMs: number) {
  let followed: Array<{ id: string; done: () => void }> = [];
  return {
    until(id: string): Promise<void> {
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          followed = followed.filter((w) => w !== waiter);
          resolve();
        }, limitMs);
        const waiter = {
          id,
          done: () => {
            clearTimeout(timer);
            resolve();
          },
        };
        followed.push(waiter);
      });
    },
    // A resync now follows `following`; its waiters end once `reading` is over.
    release(following: string | null, reading: Promise<void>): void {
      const waiting = followed.filter((w) => w.id === following);
      followed = followed.filter((w) => w.id !== following);
      for (const w of waiting) void reading.finally(w.done);
    },
    releaseAll(): void {
      for (const w of followed.splice(0)) w.done();
    },
  };
}

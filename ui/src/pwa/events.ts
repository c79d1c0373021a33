// The hub's live events, shared by every screen of the phone app: one connection (opened by the app
// shell), any number of listeners.
import type { SseEvent } from "../base/sse";

type Listener<T> = (value: T) => void;

const eventListeners = new Set<Listener<SseEvent>>();
const resyncListeners = new Set<Listener<string | null>>();

/** Calls `listener` with every event of `/hub/events`; returns the unsubscribe. */
export function subscribeHub(listener: Listener<SseEvent>): () => void {
  eventListeners.add(listener);
  return () => eventListeners.delete(listener);
}

/**
 * Calls `listener` after a reconnect, when events may have been missed and state must be read again, with
 * the session whose messages the connection carries (null for none).
 */
export function subscribeResync(listener: Listener<string | null>): () => void {
  resyncListeners.add(listener);
  return () => resyncListeners.delete(listener);
}

export function publishHub(event: SseEvent): void {
  for (const listener of eventListeners) listener(event);
}

export function publishResync(followed: string | null): void {
  for (const listener of resyncListeners) listener(followed);
}

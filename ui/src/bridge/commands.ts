// Commands, events and channels of the program's bridge. Outside the desktop app (a plain browser, unit
// tests without a fake) every command fails with one Spanish text and events never arrive.

import { toError } from "../base/errors";
import type { BridgeChannel, PellmoraneBridge } from "./types";

export const NOT_IN_DESKTOP_APP = "Disponible solo en la app de escritorio";

// Read on every call: the program injects the object before page scripts, tests install theirs late.
function currentBridge(): PellmoraneBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PELLMORANE__;
}

export function inDesktopApp(): boolean {
  return currentBridge() !== undefined;
}

// Resolves the command's answer. Rejects with an Error whose message is the program's text unchanged
// (see toError), or NOT_IN_DESKTOP_APP outside the app. `onHead` hears the start of a long answer's JSON
// text before the answer itself (never for a short one).
export async function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>, onHead?: (valueHead: string) => void): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) throw new Error(NOT_IN_DESKTOP_APP);
  try {
    return (await (onHead ? bridge.invoke(name, args, onHead) : bridge.invoke(name, args))) as T;
  } catch (failure) {
    throw toError(failure);
  }
}

// Registers `handler` for the event's payloads and returns the function that stops it, at once:
// registration completes later, and a stop that comes first removes the listener as soon as it does.
// Outside the app nothing is registered and the returned function does nothing.
export function listenEvent<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  const bridge = currentBridge();
  if (!bridge) return () => {};
  let stopped = false;
  let unlisten: (() => void) | undefined;
  const registered = (stop: () => void) => {
    if (stopped) stop();
    else unlisten = stop;
  };
  const refused = (failure: unknown) => {
    console.warn(`[bridge] no se pudo escuchar ${name}: ${toError(failure).message}`);
  };
  try {
    bridge
      .listen(name, (event) => {
        if (!stopped) handler(event.payload as T);
      })
      .then(registered, refused);
  } catch (failure) {
    refused(failure);
  }
  return () => {
    if (stopped) return;
    stopped = true;
    const stop = unlisten;
    unlisten = undefined;
    stop?.();
  };
}

// A channel the program streams messages to, given as an argument value. Throws NOT_IN_DESKTOP_APP
// outside the app.
export function newChannel<T = unknown>(onmessage: (message: T) => void): BridgeChannel {
  const bridge = currentBridge();
  if (!bridge) throw new Error(NOT_IN_DESKTOP_APP);
  return new bridge.Channel<T>(onmessage);
}

// The only module that talks to the program. Outside the desktop app (a plain browser, unit tests
// without a fake) every call fails with one Spanish text, the same shape as the program's errors.

import type { BridgeChannel, BridgeEvent, PellmoraneBridge } from "./types";

export type { BridgeChannel, BridgeEvent, PellmoraneBridge } from "./types";

export const NOT_IN_DESKTOP_APP = "Disponible solo en la app de escritorio";

// Read on every call: the program injects the object before page scripts, tests install theirs late.
function currentBridge(): PellmoraneBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PELLMORANE__;
}

function requireBridge(): PellmoraneBridge {
  const bridge = currentBridge();
  if (!bridge) throw NOT_IN_DESKTOP_APP;
  return bridge;
}

export function inDesktopApp(): boolean {
  return currentBridge() !== undefined;
}

// Resolves the command's answer; rejects with the program's text unchanged, or NOT_IN_DESKTOP_APP.
export async function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = requireBridge();
  return (await bridge.invoke(name, args)) as T;
}

// Resolves a function that stops the handler; rejects with NOT_IN_DESKTOP_APP outside the app.
export async function listenEvent<T = unknown>(
  name: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<() => void> {
  const bridge = requireBridge();
  return bridge.listen(name, handler as (event: BridgeEvent) => void);
}

// Throws NOT_IN_DESKTOP_APP outside the app.
export function newChannel<T = unknown>(onmessage: (message: T) => void): BridgeChannel {
  const bridge = requireBridge();
  return new bridge.Channel<T>(onmessage);
}

// The shape of the bridge object the program injects before the page's own scripts.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

// Passed as an argument value; the program streams messages to it.
export interface BridgeChannel {
  id: number;
  toJSON(): string;
}

export interface PellmoraneBridge {
  // Rejects with the program's error text (a string).
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves an unlisten function.
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  Channel: new <T = unknown>(onmessage: (message: T) => void) => BridgeChannel;
}

declare global {
  interface Window {
    __PELLMORANE__?: PellmoraneBridge;
  }
}

// The shape of the bridge object the program injects before the page's own scripts.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

// Passed as an argument value; the program streams messages to it.
export interface BridgeChannel {
  id: number;
  toJSON(): string;
  // Drops the channel before the program is done with it; the program's work behind it stops. The program
  // drops it by itself once that work ends.
  close(): void;
}

// Handed to every close-request handler; preventDefault() keeps the window, otherwise the bridge
// destroys it once every handler has finished.
export interface CloseRequestEvent {
  preventDefault(): void;
}

export interface BridgeWindow {
  label: string;
  // Resolves the function that removes the handler.
  onCloseRequested(handler: (event: CloseRequestEvent) => void | Promise<void>): Promise<() => void>;
}

export interface PellmoraneBridge {
  // Rejects with the program's error text (a string). A value long enough to come in pieces has the start of
  // its JSON text handed to `onHead` first, as soon as its first piece is in.
  invoke(cmd: string, args?: Record<string, unknown>, onHead?: (valueHead: string) => void): Promise<unknown>;
  // Resolves an unlisten function.
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  Channel: new <T = unknown>(onmessage: (message: T) => void) => BridgeChannel;
  window: BridgeWindow;
}

declare global {
  interface Window {
    __PELLMORANE__?: PellmoraneBridge;
  }
}

// A stand-in for the object the C++ program injects, for unit tests of code above the bridge.

import type { BridgeChannel, BridgeEvent, BridgeWindow, CloseRequestEvent, PellmoraneBridge } from "../types";

type Handler = (event: BridgeEvent) => void;
type CommandBody = (args: Record<string, unknown> | undefined) => unknown;
type CloseHandler = (event: CloseRequestEvent) => void | Promise<void>;

// The program cuts messages into pieces of 256 KiB; a piece's start is what is heard.
export const FAKE_PIECE_LENGTH = 200_000;

export class FakeBridge implements PellmoraneBridge {
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> | undefined }> = [];
  readonly channels: FakeChannel[] = [];
  private readonly commands = new Map<string, CommandBody>();
  private readonly listeners = new Map<string, Set<Handler>>();
  private held: Array<() => void> | undefined;
  private readonly registrations: Array<Promise<unknown>> = [];
  private readonly closeHandlers = new Set<CloseHandler>();

  readonly window: BridgeWindow = {
    label: "main",
    onCloseRequested: async (handler) => {
      this.closeHandlers.add(handler);
      return () => {
        this.closeHandlers.delete(handler);
      };
    },
  };

  // The main window's close request as the program's bridge runs it: every handler, then, unless one
  // kept the window, "plugin:window|destroy". Resolves whether the window was kept.
  async requestClose(): Promise<boolean> {
    let prevented = false;
    const event: CloseRequestEvent = {
      preventDefault: () => {
        prevented = true;
      },
    };
    await Promise.all([...this.closeHandlers].map(async (handler) => handler(event)));
    if (!prevented) await this.invoke("plugin:window|destroy", {}).catch(() => {});
    return prevented;
  }

  closeHandlerCount(): number {
    return this.closeHandlers.size;
  }

  // A body that throws makes invoke reject with the thrown value, as the program's error text would.
  command(name: string, body: CommandBody): this {
    this.commands.set(name, body);
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // As the program's bridge does, a value whose JSON text is longer than one piece has that piece's start
  // heard first.
  invoke = async (cmd: string, args?: Record<string, unknown>, onHead?: (valueHead: string) => void): Promise<unknown> => {
    this.calls.push({ cmd, args });
    const body = this.commands.get(cmd);
    if (!body) throw `Command ${cmd} not found`;
    const value = await body(args);
    if (onHead) {
      const text = JSON.stringify(value) ?? "";
      if (text.length > FAKE_PIECE_LENGTH) onHead(text.slice(0, FAKE_PIECE_LENGTH));
    }
    return value;
  };

  // Registrations complete at once, or, between holdListens and releaseListens, only at the release.
  listen = (event: string, handler: Handler): Promise<() => void> => {
    const held = this.held;
    const registration = (async () => {
      if (held) await new Promise<void>((resolve) => held.push(resolve));
      const set = this.listeners.get(event) ?? new Set<Handler>();
      this.listeners.set(event, set);
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    })();
    this.registrations.push(registration);
    return registration;
  };

  holdListens(): void {
    this.held ??= [];
  }

  // Resolves once every registration so far has completed and its caller has seen it.
  async releaseListens(): Promise<void> {
    const waiting = this.held ?? [];
    this.held = undefined;
    for (const resolve of waiting) resolve();
    await Promise.all(this.registrations);
  }

  readonly Channel: PellmoraneBridge["Channel"] = (() => {
    const owner = this;
    return class implements BridgeChannel {
      readonly id: number;
      readonly onmessage: (message: never) => void;
      closed = false;
      constructor(onmessage: (message: never) => void) {
        this.id = owner.channels.length + 1;
        this.onmessage = onmessage;
        owner.channels.push(this as FakeChannel);
      }
      toJSON(): string {
        return `__CHANNEL__:${this.id}`;
      }
      close(): void {
        this.closed = true;
      }
    } as PellmoraneBridge["Channel"];
  })();

  // Delivers a message to the channel an argument value names.
  send(channel: unknown, message: unknown): void {
    const found = this.channels.find((c) => c === channel);
    if (!found) throw new Error("canal desconocido");
    found.onmessage(message as never);
  }
}

export interface FakeChannel extends BridgeChannel {
  onmessage: (message: never) => void;
  closed: boolean;
}

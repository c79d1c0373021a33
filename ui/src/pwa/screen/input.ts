// The phone's hands on the PC: mouse and key events sent in order, a batch at a time, under the viewer's
// id; a button held down is kept held with a beat while the finger rests; the clipboard both ways.

import type { PhoneApi } from "../api";

export interface RemoteEvent {
  t: string;
  x?: number;
  y?: number;
  b?: "left" | "right" | "middle";
  n?: number;
  dy?: number;
  dx?: number;
  k?: string;
  s?: string;
}

const BATCH = 64;
/** The PC lets go of held buttons after 3 s without an event. */
const HOLD_MS = 1000;

const INPUT = "/hub/desktop/stream/input";
const VIEWER_GONE = "El visor se desconectó";
const NOT_SEEING = "Esperá a recibir la pantalla antes de controlar";
/** Typing does not depend on where the picture was: it waits out a stream's hiccup instead of being lost. */
const keyish = (event: RemoteEvent) => event.t === "key" || event.t === "text" || event.t === "type";

/**
 * The next request's events, taken from the queue: a run of pointer events, or one key or text alone, so
 * that a refusal (which does not say which event of a batch failed) answers for that one only.
 */
export function nextBatch(queue: RemoteEvent[]): RemoteEvent[] {
  if (queue.length === 0) return [];
  if (keyish(queue[0]!)) return queue.splice(0, 1);
  let end = 1;
  while (end < queue.length && end < BATCH && !keyish(queue[end]!)) end += 1;
  return queue.splice(0, end);
}

function pressStillQueued(queue: RemoteEvent[]): boolean {
  for (let i = queue.length - 1; i >= 0; i -= 1) {
    const t = queue[i]!.t;
    if (t === "down") return true;
    if (t === "up" || t === "release") return false;
  }
  return false;
}

export class RemoteInput {
  private queue: RemoteEvent[] = [];
  private sending = false;
  private holding = false;
  private beat: ReturnType<typeof setInterval> | null = null;
  private waiting: RemoteEvent[] = [];

  constructor(
    private readonly api: PhoneApi,
    private readonly viewer: () => string | null,
    private readonly failed: (text: string) => void,
    private readonly lost: () => void = () => {},
  ) {}

  /** The PC took an acknowledgement again: typing held back meanwhile goes out. */
  resume(): void {
    if (this.waiting.length === 0) return;
    const held = this.waiting;
    this.waiting = [];
    this.send(held);
  }

  send(events: RemoteEvent[]): void {
    for (const event of events) {
      const last = this.queue.at(-1);
      // Only the newest position of a run of moves matters.
      if (event.t === "move" && last?.t === "move") this.queue[this.queue.length - 1] = event;
      else this.queue.push(event);
      if (event.t === "down") this.hold(true);
      if (event.t === "up" || event.t === "release") this.hold(false);
    }
    void this.flush();
  }

  private hold(on: boolean): void {
    this.holding = on;
    if (on && !this.beat) this.beat = setInterval(() => this.holding && this.queue.length === 0 && this.send([{ t: "hold" }]), HOLD_MS);
    if (!on && this.beat) {
      clearInterval(this.beat);
      this.beat = null;
    }
  }

  private async flush(): Promise<void> {
    if (this.sending) return;
    this.sending = true;
    try {
      while (this.queue.length > 0) {
        const events = nextBatch(this.queue);
        const id = this.viewer();
        try {
          if (!id) throw new Error(NOT_SEEING);
          await this.post({ id, events });
        } catch (error) {
          const text = error instanceof Error ? error.message : String(error);
          if (text === VIEWER_GONE || text === NOT_SEEING) {
            // No viewer to act for: typing waits for the next one, pointer events would hit a changed screen.
            this.waiting.push(...events.filter(keyish), ...this.queue.filter(keyish));
            this.queue = [];
          }
          // Otherwise only this request was refused: what was typed meanwhile still goes out.
          // The PC let go of what it held; only a press still queued holds again.
          this.hold(pressStillQueued(this.queue));
          this.failed(text);
          if (text === VIEWER_GONE) this.lost();
        }
      }
    } finally {
      this.sending = false;
    }
  }

  private async post(body: object): Promise<unknown> {
    return this.api.json(INPUT, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  }

  async readClipboard(): Promise<string> {
    const id = this.viewer();
    if (!id) throw new Error("Esperá a recibir la pantalla antes de controlar");
    const answer = (await this.post({ id, clipboard: "read" })) as { text?: unknown };
    return typeof answer.text === "string" ? answer.text : "";
  }

  async writeClipboard(text: string): Promise<void> {
    const id = this.viewer();
    if (!id) throw new Error("Esperá a recibir la pantalla antes de controlar");
    await this.post({ id, clipboard: "write", text });
  }

  /** Leaving the view: nothing stays pressed and the PC is free for another viewer. */
  release(): void {
    this.hold(false);
    this.queue = [];
    this.waiting = [];
    const id = this.viewer();
    // The viewer is going away: a release the PC does not take ends with the viewer anyway.
    if (id) void this.post({ id, release: true }).catch(() => {});
  }
}

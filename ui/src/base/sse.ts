// Server-sent events cut into blocks, written by hand because the page's EventSource can neither send
// headers (Basic credentials, the project folder) nor be stopped between attempts on our terms.

export interface SseEvent {
  /** The data parsed as JSON, or the raw text when it is not JSON. */
  data: unknown;
  event?: string;
}

/** Feeds decoded text in any cut; yields one event per block that has data. */
export class SseParser {
  /** The last "id:" seen, for `Last-Event-ID` on the next attempt. */
  lastEventId: string | undefined;
  /** The last numeric "retry:" seen, in milliseconds. */
  retry: number | undefined;
  private tail = "";

  feed(text: string): SseEvent[] {
    this.tail += text.replace(/\r\n?/g, "\n");
    const out: SseEvent[] = [];
    let cut: number;
    while ((cut = this.tail.indexOf("\n\n")) >= 0) {
      const block = this.tail.slice(0, cut);
      this.tail = this.tail.slice(cut + 2);
      const event = this.block(block);
      if (event) out.push(event);
    }
    return out;
  }

  private block(block: string): SseEvent | undefined {
    const data: string[] = [];
    let name: string | undefined;
    for (const line of block.split("\n")) {
      const colon = line.indexOf(":");
      if (colon === 0) continue; // a comment
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? "" : line.slice(colon + 1).replace(/^ +/, "");
      if (field === "data") data.push(value);
      else if (field === "event") name = value;
      else if (field === "id") this.lastEventId = value;
      else if (field === "retry" && /^\d+$/.test(value)) this.retry = Number(value);
    }
    if (data.length === 0) return undefined;
    const text = data.join("\n");
    let parsed: unknown = text;
    try {
      parsed = JSON.parse(text);
    } catch {
      // not JSON: the raw text is the event
    }
    return name === undefined ? { data: parsed } : { data: parsed, event: name };
  }
}

/** min(base × 2^(attempt−1), cap): the wait before attempt `attempt + 1`. */
export function retryDelay(attempt: number, base: number, cap = 30000): number {
  return Math.min(base * 2 ** Math.max(0, attempt - 1), cap);
}

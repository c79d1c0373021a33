// opencode's HTTP answers for unit tests of the agent store, behind the real connection module: routes
// answer as told, every request is recorded, and the event stream is fed by the test.

import { createOpencode, type Opencode } from "../../opencode";

export interface Seen {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
}

export type Reply = { status: number; json?: unknown; text?: string } | { hang: true };
type Route = (seen: Seen) => unknown;

const encoder = new TextEncoder();

export const httpError = (status: number, message: string): Reply => ({ status, json: { name: "Error", data: { message } } });

function isReply(value: unknown): value is Reply {
  return typeof value === "object" && value !== null && ("status" in value || "hang" in value) && !Array.isArray(value);
}

export class FakeOpencode {
  readonly seen: Seen[] = [];
  private readonly routes = new Map<string, Route>();
  private streams: Array<ReadableStreamDefaultController<Uint8Array>> = [];
  streamsOpened = 0;
  readonly opencode: Opencode;

  constructor() {
    this.opencode = createOpencode({ serverConfig: async () => null, fetch: this.fetch, sleep: () => Promise.resolve() });
    this.on("GET /session/status", () => ({}));
  }

  /** "METHOD /path": a value answers 200 with it as JSON; a Reply sets the status. */
  on(route: string, answer: Route | unknown): this {
    this.routes.set(route, typeof answer === "function" ? (answer as Route) : () => answer);
    return this;
  }

  requests(route: string): Seen[] {
    return this.seen.filter((s) => `${s.method} ${s.path}` === route);
  }

  /** Sends one server-sent event on the open stream. */
  push(event: unknown): void {
    const data = typeof event === "string" ? event : JSON.stringify(event);
    this.streams.at(-1)?.enqueue(encoder.encode(`data: ${data}\n\n`));
  }

  endStream(): void {
    const stream = this.streams.pop();
    stream?.close();
  }

  private readonly fetch = async (input: string | URL | Request, init?: RequestInit): Promise<Response> => {
    const url = new URL(input instanceof Request ? input.url : input.toString());
    const method = init?.method ?? "GET";
    if (url.pathname === "/event") {
      this.streamsOpened++;
      let controller: ReadableStreamDefaultController<Uint8Array> | undefined;
      const body = new ReadableStream<Uint8Array>({
        start: (c) => {
          controller = c;
          this.streams.push(c);
        },
      });
      init?.signal?.addEventListener("abort", () => {
        this.streams = this.streams.filter((c) => c !== controller);
        try {
          controller?.error(new DOMException("aborted", "AbortError"));
        } catch {
          // already closed
        }
      });
      return new Response(body, { status: 200, headers: { "Content-Type": "text/event-stream" } });
    }
    const query = Object.fromEntries([...url.searchParams].filter(([k]) => k !== "directory"));
    const seen: Seen = { method, path: url.pathname, query, body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined };
    const route = this.routes.get(`${method} ${url.pathname}`);
    this.seen.push(seen);
    let answer: unknown = route ? await route(seen) : { status: 404, json: { name: "NotFound", data: { message: `no route ${method} ${url.pathname}` } } };
    if (isReply(answer) && "hang" in answer) return new Promise<Response>(() => {});
    if (!isReply(answer)) answer = { status: 200, json: answer };
    const reply = answer as { status: number; json?: unknown; text?: string };
    const text = reply.text ?? (reply.json === undefined ? "" : JSON.stringify(reply.json));
    return new Response(reply.status === 204 ? null : text, {
      status: reply.status,
      headers: { "Content-Type": reply.text !== undefined ? "text/plain" : "application/json" },
    });
  };
}

// A page that hands the page's own opencode connection to the whole-program tests, which drive it
// against the real opencode the program started.
import { OPENCODE_REQUESTS, opencode, type RequestName } from "../../features/opencode";

const outcome = <T>(work: Promise<T>) =>
  work.then((value) => ({ ok: true as const, value }), (error: unknown) => ({ ok: false as const, error: String((error as Error)?.message ?? error) }));

const connectionCheck = {
  connection: () => outcome(opencode.connectionInfo()),
  request: (method: "GET" | "POST", path: string, body?: unknown) => outcome(opencode.opencodeRequest(method, path, body)),
  call: (name: RequestName, options?: Record<string, unknown>) => outcome(opencode.opencodeClient().call(name, options)),
  // The first `count` events of "/event".
  events: (count: number) =>
    outcome(
      (async () => {
        const events: unknown[] = [];
        for await (const event of opencode.readEventStream("/event", (error) => console.warn(`[connection-check] ${String(error)}`))) {
          events.push(event);
          if (events.length >= count) break;
        }
        return events;
      })(),
    ),
  requestTable: () => Object.values(OPENCODE_REQUESTS).map((r) => ({ method: r.method, path: r.path })),
};

declare global {
  interface Window {
    connectionCheck?: typeof connectionCheck;
  }
}

window.connectionCheck = connectionCheck;
document.title = "connection-check ready";

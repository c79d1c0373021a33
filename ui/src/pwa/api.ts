// The phone app's one door to the PC: every call carries the pairing token as a bearer, and a failed call
// throws the server's own text so the screen can show it as it stands.

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export interface PhoneApi {
  /** Origin of the PC's phone server ("" when the app was served by it, which is the usual case). */
  readonly base: string;
  readonly token: string;
  /** A call with the bearer set; resolves only on a 2xx answer, else throws `ApiError` with the server's text. */
  request(path: string, init?: RequestInit): Promise<Response>;
  /** `request`, then the body parsed as JSON. */
  json<T>(path: string, init?: RequestInit): Promise<T>;
}

/** Text of a failed answer: the JSON `error` field (opencode's own errors: `data.message`), else the plain body, else the status line. */
export async function failureText(response: Response): Promise<string> {
  const body = await response.text().catch(() => "");
  try {
    const parsed = JSON.parse(body) as { error?: unknown; data?: { message?: unknown } } | null;
    if (parsed && typeof parsed === "object" && typeof parsed.error === "string") return parsed.error;
    if (parsed && typeof parsed === "object" && typeof parsed.data?.message === "string") return parsed.data.message;
  } catch {
    // not JSON: the plain body is the text
  }
  return body.trim() || `${response.status} ${response.statusText}`.trim();
}

/**
 * Reads of opencode's state at once. Over plain http the browser opens at most 6 connections to the PC and
 * queues the rest: the events and the screen's stream hold two for good, so slow reads (opencode still
 * starting) must leave a connection free, or a picture's acknowledgement waits until the PC drops the viewer.
 */
export const READS_AT_ONCE = 3;

/** At most `limit` calls of `run` going at once; the others wait their turn in order. */
export function limiter(limit: number): <T>(run: () => Promise<T>) => Promise<T> {
  let running = 0;
  const waiting: Array<() => void> = [];
  return async (run) => {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve));
    else running += 1;
    try {
      return await run();
    } finally {
      const next = waiting.shift();
      if (next) next();
      else running -= 1;
    }
  };
}

export const NETWORK_FAILURE = "Sin conexión con la PC: no responde por la red";

export function createApi(base: string, token: string, onUnauthorized?: (text: string) => void): PhoneApi {
  async function request(path: string, init: RequestInit = {}): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set("Authorization", `Bearer ${token}`);
    let response: Response;
    try {
      response = await fetch(base + path, { ...init, headers });
    } catch {
      // The browser's own words ("Failed to fetch", "NetworkError…") are English and say nothing more.
      throw new ApiError(NETWORK_FAILURE, 0);
    }
    if (response.ok) return response;
    const text = await failureText(response);
    if (response.status === 401) onUnauthorized?.(text);
    throw new ApiError(text, response.status);
  }
  // Long-lived reads (events, the stream) and the screen's acknowledgements go through `request` directly.
  const read = limiter(READS_AT_ONCE);
  return {
    base,
    token,
    request,
    json<T>(path: string, init?: RequestInit): Promise<T> {
      const run = async () => (await (await request(path, init)).json()) as T;
      // The PC answers its own routes at once; only opencode's can hang while it starts.
      return path.startsWith("/oc/") ? read(run) : run();
    },
  };
}

// The phone's door to the PC for unit tests: every call, `request` or `json`, goes to one answer function,
// which returns the JSON value (or a Response, or a promise of either) or throws the PC's refusal.
import type { PhoneApi } from "../api";

export interface FakeCall {
  method: string;
  path: string;
  init: RequestInit | undefined;
  /** The body sent: parsed when it is JSON text, else as it was given. */
  body: unknown;
}

export type FakeAnswer = (call: FakeCall) => unknown;

function bodyOf(init: RequestInit | undefined): unknown {
  const body = init?.body;
  if (typeof body !== "string") return body ?? undefined;
  try {
    return JSON.parse(body);
  } catch {
    return body;
  }
}

/** A PhoneApi over `answer`, the calls it was given in order, and their paths. */
export function fakePhoneApi(answer: FakeAnswer, token = "t"): { api: PhoneApi; calls: FakeCall[]; paths(): string[] } {
  const calls: FakeCall[] = [];
  const ask = (path: string, init: RequestInit | undefined) => {
    const call = { method: init?.method ?? "GET", path, init, body: bodyOf(init) };
    calls.push(call);
    return answer(call);
  };
  const api: PhoneApi = {
    base: "",
    token,
    async request(path, init) {
      const value = await ask(path, init);
      return value instanceof Response ? value : new Response(JSON.stringify(value ?? null));
    },
    async json<T>(path: string, init?: RequestInit) {
      const value = await ask(path, init);
      return (value instanceof Response ? await value.json() : value) as T;
    },
  };
  return { api, calls, paths: () => calls.map((call) => call.path) };
}

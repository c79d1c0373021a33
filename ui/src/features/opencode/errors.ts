// The texts of failed opencode answers.

/** An HTTP answer outside 200-299. */
export class OpencodeError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = "OpencodeError";
  }
}

/** No HTTP answer at all (refused, reset, no answer head in time). */
export class OpencodeTransportError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "OpencodeTransportError";
  }
}

export const OPENCODE_NOT_ANSWERING = "opencode no respondió a tiempo";

const field = (value: unknown, key: string): string | undefined => {
  if (typeof value !== "object" || value === null) return undefined;
  const found = (value as Record<string, unknown>)[key];
  return typeof found === "string" && found !== "" ? found : undefined;
};

const dataOf = (json: unknown): unknown =>
  typeof json === "object" && json !== null ? (json as { data?: unknown }).data : undefined;

function parsed(body: string): unknown {
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

/** A raw request's error: `data.message`, `message`, the body, or the status text when it is empty. */
export function requestErrorMessage(statusText: string, body: string): string {
  const json = parsed(body);
  if (json === undefined) return body || statusText;
  return field(dataOf(json), "message") ?? field(json, "message") ?? (body || statusText);
}

/** A typed call's error when it was asked to raise: `data.message`, `message`, `name`, the text body, or
 *  the request line. */
export function clientErrorMessage(method: string, url: string, status: number, statusText: string, body: string): string {
  const line = `${method} ${url} → ${status} ${statusText}`;
  if (body === "") return `opencode server ${line}: (empty response body)`;
  const json = parsed(body);
  if (json === undefined || typeof json !== "object" || json === null) return body;
  return field(dataOf(json), "message") ?? field(json, "message") ?? field(json, "name") ?? line;
}

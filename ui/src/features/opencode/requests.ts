// Every opencode call the interface makes, in one table, so that callers share the paths and the
// contract test can compare them with the pinned opencode's own description.

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface ModelRefBody {
  providerID: string;
  modelID: string;
}

export interface RequestEntry<Body = undefined> {
  method: HttpMethod;
  /** With "{name}" placeholders for path segments. */
  path: string;
  readonly body?: Body;
}

const entry = <Body = undefined>(method: HttpMethod, path: string): RequestEntry<Body> => ({ method, path });

export const OPENCODE_REQUESTS = {
  sessionList: entry("GET", "/session"),
  sessionCreate: entry<{ title?: string }>("POST", "/session"),
  sessionUpdate: entry<{ title: string }>("PATCH", "/session/{id}"),
  sessionDelete: entry("DELETE", "/session/{id}"),
  sessionMessages: entry("GET", "/session/{id}/message"),
  sessionMessage: entry<{ model: ModelRefBody; variant?: string; system?: string; tools?: Record<string, boolean>; parts: unknown[] }>(
    "POST", "/session/{id}/message"),
  sessionPromptAsync: entry<{ model: ModelRefBody; agent?: string; variant?: string; parts: unknown[] }>("POST", "/session/{id}/prompt_async"),
  sessionCommand: entry<{ command: string; arguments: string; agent?: string; model?: string; variant?: string; parts?: unknown[] }>(
    "POST", "/session/{id}/command"),
  sessionAbort: entry("POST", "/session/{id}/abort"),
  sessionUnrevert: entry("POST", "/session/{id}/unrevert"),
  sessionRevert: entry<{ messageID: string }>("POST", "/session/{id}/revert"),
  sessionSummarize: entry<{ providerID: string; modelID: string }>("POST", "/session/{id}/summarize"),
  sessionFork: entry<{ messageID?: string }>("POST", "/session/{id}/fork"),
  sessionTodo: entry("GET", "/session/{id}/todo"),
  sessionStatus: entry("GET", "/session/status"),
  configProviders: entry("GET", "/config/providers"),
  agents: entry("GET", "/agent"),
  commands: entry("GET", "/command"),
  permissions: entry("GET", "/permission"),
  questions: entry("GET", "/question"),
  permissionReply: entry<{ reply: "once" | "always" | "reject"; message?: string }>("POST", "/permission/{id}/reply"),
  questionReply: entry<{ answers: string[][] }>("POST", "/question/{id}/reply"),
  questionReject: entry("POST", "/question/{id}/reject"),
  toolIds: entry("GET", "/experimental/tool/ids"),
  authSet: entry<{ type: "api"; key: string }>("PUT", "/auth/{provider}"),
  authRemove: entry("DELETE", "/auth/{provider}"),
  oauthAuthorize: entry<{ method: 0 | 1 }>("POST", "/provider/{provider}/oauth/authorize"),
  oauthCallback: entry<{ method: 0 | 1 }>("POST", "/provider/{provider}/oauth/callback"),
  globalDispose: entry("POST", "/global/dispose"),
  events: entry("GET", "/event"),
} as const;

export type RequestName = keyof typeof OPENCODE_REQUESTS;

/** The path with each "{name}" replaced by its value, percent-encoded as one segment. */
export function requestPath(path: string, params: Record<string, string> = {}): string {
  return path.replace(/\{(\w+)\}/g, (_, name: string) => {
    const value = params[name];
    if (value === undefined) throw new Error(`falta el parámetro ${name} de ${path}`);
    return encodeURIComponent(value);
  });
}

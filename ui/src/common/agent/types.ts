// opencode's records as the interface reads them (only the fields it relies on, named as opencode sends
// them) and the interface's own records built from them.

export interface ModelRef {
  providerID: string;
  modelID: string;
}

export interface Session {
  id: string;
  title: string;
  parentID?: string;
  /** The folder the session works in. */
  directory?: string;
  time: { created: number; updated: number };
  summary?: { files?: number; additions?: number; deletions?: number };
  revert?: { messageID: string };
  [key: string]: unknown;
}

export interface Tokens {
  input?: number;
  output?: number;
  reasoning?: number;
  cache?: { read?: number; write?: number };
}

export interface FileDiff {
  file: string;
  additions?: number;
  deletions?: number;
  patch?: string;
  status?: string;
}

export interface MessageInfo {
  id: string;
  sessionID: string;
  role: "user" | "assistant";
  time: { created: number; completed?: number };
  parentID?: string;
  providerID?: string;
  modelID?: string;
  tokens?: Tokens;
  cost?: number;
  error?: { name?: string; data?: { message?: string; [key: string]: unknown } };
  // A user message: {diffs}; an assistant message: a truthy mark of a compaction summary.
  summary?: unknown;
  [key: string]: unknown;
}

export interface ToolState {
  status: "pending" | "running" | "completed" | "error";
  input?: unknown;
  output?: string;
  metadata?: Record<string, unknown>;
  title?: string;
  error?: string;
  time?: { start?: number; end?: number };
}

export interface Part {
  id: string;
  messageID: string;
  sessionID: string;
  type: string;
  text?: string;
  synthetic?: boolean;
  tool?: string;
  state?: ToolState;
  mime?: string;
  url?: string;
  filename?: string;
  time?: { start?: number; end?: number };
  [key: string]: unknown;
}

export interface Message {
  info: MessageInfo;
  parts: Part[];
}

export interface SessionStatus {
  type: "idle" | "busy" | "retry";
  attempt?: number;
  message?: string;
  [key: string]: unknown;
}

export interface PermissionRequest {
  id: string;
  sessionID: string;
  permission: string;
  patterns: string[];
  always: string[];
  metadata?: { diff?: string; filepath?: string; command?: string; [key: string]: unknown };
  [key: string]: unknown;
}

export interface QuestionOption {
  label: string;
  description?: string;
}

export interface Question {
  header?: string;
  question: string;
  options: QuestionOption[];
  multiple?: boolean;
  // Absent means allowed.
  custom?: boolean;
}

export interface QuestionRequest {
  id: string;
  sessionID: string;
  questions: Question[];
  [key: string]: unknown;
}

export interface Todo {
  id: string;
  content: string;
  status: "pending" | "in_progress" | "completed" | "cancelled";
  [key: string]: unknown;
}

export interface ProviderModel {
  id: string;
  name?: string;
  cost?: { input?: number; output?: number };
  capabilities?: { reasoning?: boolean; input?: { image?: boolean } };
  variants?: Record<string, unknown>;
  limit?: { context?: number };
}

export interface Provider {
  id: string;
  name?: string;
  source?: string;
  env?: string[];
  // The stored credential's key, when opencode has one for the provider.
  key?: string;
  options?: { apiKey?: string; [key: string]: unknown };
  models?: Record<string, ProviderModel>;
}

export interface AgentInfo {
  name: string;
  description?: string;
  mode?: string;
  hidden?: boolean;
}

export interface CommandInfo {
  name: string;
  description?: string;
}

export interface ModelOption {
  providerID: string;
  providerName: string;
  modelID: string;
  name: string;
  reasoning: boolean;
  image: boolean;
  variants: string[];
  contextLimit: number;
}

export interface ProviderOption {
  id: string;
  name: string;
  oauth: boolean;
  source: string;
  env: string[];
}

export interface SessionView {
  messages: Message[];
  loading: boolean;
  hasMore: boolean;
  error: string | null;
}

export type ContextItem =
  | { kind: "file"; path: string }
  | { kind: "selection"; path: string; startLine: number; endLine: number; text: string }
  | { kind: "image"; mime: string; filename: string; url: string };

export interface Draft {
  text: string;
  nonce: number;
}

export interface AgentState {
  connected: boolean;
  modelsLoaded: boolean;
  modelsError: string | null;
  sessions: Session[];
  sessionsLoaded: boolean;
  statuses: Record<string, SessionStatus>;
  doneFlash: Record<string, number>;
  views: Record<string, SessionView>;
  permissions: PermissionRequest[];
  questions: QuestionRequest[];
  todos: Record<string, Todo[]>;
  activeSessionId: string | null;
  openSessionIds: string[];
  context: ContextItem[];
  includeActiveFile: boolean;
  model: ModelRef;
  agentName: string;
  models: ModelOption[];
  providers: ProviderOption[];
  favoriteModels: string[];
  variants: Record<string, string>;
  zenFreeOnly: boolean;
  agents: AgentInfo[];
  commands: CommandInfo[];
  composerFocus: number;
  draft: Draft | null;
}

/** What the phone mirror receives through `remote_set_prefs`. */
export interface AgentPrefs {
  model: ModelRef;
  favorites: string[];
  variants: Record<string, string>;
  agent: string;
  zenFreeOnly: boolean;
}

// The shapes of message parts this view draws (as opencode sends them).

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

// The files an agent session edited, from opencode's message parts.

import { resolvePath } from "./path";

const EDIT_TOOLS = new Set(["edit", "write", "multiedit", "patch", "apply_patch"]);

interface ToolPart {
  type?: string;
  tool?: string;
  state?: { input?: { filePath?: unknown } };
}

// Absolute paths in first-seen order; a tool may name a file relative to the session's folder.
export function touchedPaths(messages: ReadonlyArray<{ parts?: ReadonlyArray<unknown> }>, directory: string): string[] {
  const seen = new Set<string>();
  for (const message of messages) {
    for (const raw of message.parts ?? []) {
      const part = raw as ToolPart;
      if (part?.type !== "tool" || !EDIT_TOOLS.has(part.tool ?? "")) continue;
      const path = part.state?.input?.filePath;
      if (typeof path === "string" && path !== "") seen.add(resolvePath(directory, path));
    }
  }
  return [...seen];
}

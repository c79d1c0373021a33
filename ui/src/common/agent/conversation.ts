// Pure rules over the agent's conversations: which sessions are listed, the conversation tabs, merging
// streamed messages and parts, what a message sends, and what the views derive from a conversation.

import { fileUrl, pathKey, relativePath } from "../../base/path";
import { DRAFT_SESSION } from "../../base/storageKeys";
import type { CommandInfo, ContextItem, Message, MessageInfo, ModelOption, Part, Session } from "./types";

export const MESSAGE_PAGE = 40;
// Titles of the interface's own auxiliary sessions: the product word and a middle dot.
export const HIDDEN_TITLE_PREFIX = "pellmorane\u00b7";

/** The sessions to list: auxiliary ones left out, newest change first. */
export function visibleSessions(list: readonly Session[]): Session[] {
  return list
    .filter((s) => !(typeof s.title === "string" && s.title.startsWith(HIDDEN_TITLE_PREFIX)))
    .sort((a, b) => (b.time?.updated ?? 0) - (a.time?.updated ?? 0));
}

export interface Tabs {
  activeSessionId: string | null;
  openSessionIds: string[];
}

/** The tab invariants: the active id is listed, the draft is listed while nothing is active, never empty. */
export function fixTabs(active: string | null, open: readonly string[]): Tabs {
  const list = [...open];
  if (active !== null && !list.includes(active)) list.push(active);
  if (active === null && !list.includes(DRAFT_SESSION)) list.push(DRAFT_SESSION);
  return { activeSessionId: active, openSessionIds: list.length > 0 ? list : [DRAFT_SESSION] };
}

/** Stored values as they come: anything that is not a list of texts counts as no list. */
export function restoredTabs(active: unknown, open: unknown): Tabs {
  const id = typeof active === "string" && active !== "" && active !== DRAFT_SESSION ? active : null;
  const list = Array.isArray(open) ? open.filter((x): x is string => typeof x === "string" && x !== "") : [];
  return fixTabs(id, [...new Set(list)]);
}

/** After a session list was read: ids that no longer exist leave the tabs. */
export function tabsAfterList(tabs: Tabs, ids: ReadonlySet<string>): Tabs {
  const active = tabs.activeSessionId !== null && ids.has(tabs.activeSessionId) ? tabs.activeSessionId : null;
  return fixTabs(active, tabs.openSessionIds.filter((x) => x === DRAFT_SESSION || ids.has(x)));
}

export function tabsSelect(tabs: Tabs, id: string | null): Tabs {
  if (id === null) return fixTabs(null, tabs.openSessionIds);
  let list = tabs.openSessionIds;
  const at = list.indexOf(DRAFT_SESSION);
  if (tabs.activeSessionId === null && at >= 0) {
    list = list.map((x, i) => (i === at ? id : x)).filter((x, i) => x !== id || i === at);
  } else if (!list.includes(id)) {
    list = [...list, id];
  }
  return fixTabs(id, list);
}

const showing = (tabs: Tabs) => tabs.activeSessionId ?? DRAFT_SESSION;

export function tabsClose(tabs: Tabs, x: string): Tabs {
  const remaining = tabs.openSessionIds.filter((t) => t !== x);
  const list = remaining.length > 0 ? remaining : [DRAFT_SESSION];
  if (showing(tabs) !== x) return fixTabs(tabs.activeSessionId, list);
  const i = Math.max(0, tabs.openSessionIds.indexOf(x));
  const next = list[Math.min(i, list.length - 1)] ?? DRAFT_SESSION;
  return fixTabs(next === DRAFT_SESSION ? null : next, list);
}

export function tabsCloseOthers(tabs: Tabs, x: string): Tabs {
  const single = x === DRAFT_SESSION || tabs.openSessionIds.includes(x) ? x : DRAFT_SESSION;
  return fixTabs(single === DRAFT_SESSION ? null : single, [single]);
}

/** The tab `step` away from the showing one, or null with fewer than two tabs. */
export function tabAfter(tabs: Tabs, step: number): string | null {
  const list = tabs.openSessionIds;
  if (list.length < 2) return null;
  const at = Math.max(0, list.indexOf(showing(tabs)));
  return list[(((at + step) % list.length) + list.length) % list.length] ?? null;
}

// Merging into a view's message list; every change copies what it touches.

const byCreation = (a: Message, b: Message) => (a.info.time?.created ?? 0) - (b.info.time?.created ?? 0);

export function upsertMessage(messages: readonly Message[], info: MessageInfo, waiting: readonly Part[] | undefined): Message[] {
  const at = messages.findIndex((m) => m.info.id === info.id);
  if (at >= 0) return messages.map((m, i) => (i === at ? { info, parts: m.parts } : m));
  return [...messages, { info, parts: waiting ? [...waiting] : [] }].sort(byCreation);
}

export function replaceOrAppend<T extends { id: string }>(list: readonly T[], item: T): T[] {
  const at = list.findIndex((x) => x.id === item.id);
  return at >= 0 ? list.map((x, i) => (i === at ? item : x)) : [...list, item];
}

/** null when the part's message isn't in the list (the caller keeps the part waiting). */
export function upsertPart(messages: readonly Message[], part: Part): Message[] | null {
  const at = messages.findIndex((m) => m.info.id === part.messageID);
  if (at < 0) return null;
  return messages.map((m, i) => (i === at ? { info: m.info, parts: replaceOrAppend(m.parts, part) } : m));
}

/** null when the message or the part isn't loaded. */
export function appendDelta(messages: readonly Message[], messageID: string, partID: string, field: string, delta: string): Message[] | null {
  const at = messages.findIndex((m) => m.info.id === messageID);
  if (at < 0) return null;
  const parts = messages[at]!.parts;
  const p = parts.findIndex((x) => x.id === partID);
  const target = parts[p];
  if (!target) return null;
  const old = target[field];
  const part: Part = { ...target, [field]: (typeof old === "string" ? old : "") + delta };
  return messages.map((m, i) => (i === at ? { info: m.info, parts: parts.map((x, j) => (j === p ? part : x)) } : m));
}

export function removePart(messages: readonly Message[], messageID: string, partID: string): Message[] {
  return messages.map((m) => (m.info.id === messageID ? { info: m.info, parts: m.parts.filter((p) => p.id !== partID) } : m));
}

// Sending.

const SLASH = /^\/([A-Za-z0-9_:.-]+)(?:\s+([\s\S]*))?$/;

/** A listed command's name after a "/", with the rest as its arguments; anything else is text. */
export function parseSlashCommand(text: string, commands: readonly CommandInfo[]): { name: string; args: string } | null {
  const found = SLASH.exec(text.trim());
  if (!found) return null;
  const name = found[1] ?? "";
  if (!commands.some((c) => c.name === name)) return null;
  return { name, args: found[2] ?? "" };
}

export type OutPart =
  | { type: "text"; text: string }
  | { type: "file"; mime: string; url: string; filename: string };

function fence(relative: string): string {
  const dot = relative.lastIndexOf(".");
  return dot < 0 ? relative : relative.slice(dot + 1);
}

/** The parts a message carries for its context items, then the active file. Paths compare exactly (a
 *  Linux file system tells "Readme.md" from "README.md"). */
export function contextParts(items: readonly ContextItem[], folder: string | null, activeFile: string | null): OutPart[] {
  const given = new Set<string>();
  const out: OutPart[] = [];
  const relative = (path: string) => (folder ? relativePath(folder, path) : path);
  const file = (path: string) => {
    const key = pathKey(path);
    if (given.has(key)) return;
    given.add(key);
    out.push({ type: "file", mime: "text/plain", url: fileUrl(path), filename: relative(path) });
  };
  for (const item of items) {
    if (item.kind === "file") file(item.path);
    else if (item.kind === "image") out.push({ type: "file", mime: item.mime, url: item.url, filename: item.filename });
    else {
      const rel = relative(item.path);
      out.push({
        type: "text",
        text: `Selección de \`${rel}\` (líneas ${item.startLine}-${item.endLine}):\n\n\`\`\`${fence(rel)}\n${item.text}\n\`\`\``,
      });
    }
  }
  if (activeFile && !items.some((i) => i.kind === "selection" && pathKey(i.path) === pathKey(activeFile))) file(activeFile);
  return out;
}

/** A user message's content sent again: its own texts and its files. */
export function resendParts(message: Message): OutPart[] {
  const out: OutPart[] = [];
  for (const part of message.parts) {
    if (part.type === "text" && !part.synthetic && typeof part.text === "string" && part.text.trim() !== "") out.push({ type: "text", text: part.text });
    else if (part.type === "file") out.push({ type: "file", mime: part.mime ?? "", url: part.url ?? "", filename: part.filename ?? "" });
  }
  return out;
}

export function sameContext(a: ContextItem, b: ContextItem): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === "file") return a.path === (b as typeof a).path;
  if (a.kind === "image") return a.url === (b as typeof a).url;
  const s = b as typeof a;
  return a.path === s.path && a.startLine === s.startLine && a.endLine === s.endLine;
}

// What the views derive.

export function contextUsage(messages: readonly Message[], models: readonly ModelOption[]): { used: number; limit: number; ratio: number } | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const info = messages[i]!.info;
    if (info.role !== "assistant") continue;
    const t = info.tokens ?? {};
    const used = info.summary
      ? (t.output ?? 0)
      : (t.input ?? 0) + (t.output ?? 0) + (t.reasoning ?? 0) + (t.cache?.read ?? 0) + (t.cache?.write ?? 0);
    if (used === 0) continue;
    const limit = models.find((m) => m.providerID === info.providerID && m.modelID === info.modelID)?.contextLimit ?? 0;
    return limit > 0 ? { used, limit, ratio: used / limit } : null;
  }
  return null;
}

export function runningAssistantId(messages: readonly Message[], busy: boolean): string | undefined {
  if (!busy) return undefined;
  for (let i = messages.length - 1; i >= 0; i--) {
    const info = messages[i]!.info;
    if (info.role === "assistant" && !info.time?.completed) return info.id;
  }
  return undefined;
}

export function queuedMessageIds(messages: readonly Message[], busy: boolean): string[] {
  const running = runningAssistantId(messages, busy);
  if (running === undefined) return [];
  const answered = new Set(messages.filter((m) => m.info.role === "assistant" && m.info.parentID).map((m) => m.info.parentID));
  const parent = messages.find((m) => m.info.id === running)?.info.parentID;
  const p = messages.findIndex((m) => m.info.id === parent);
  return messages.filter((m, i) => i > p && m.info.role === "user" && !answered.has(m.info.id)).map((m) => m.info.id);
}

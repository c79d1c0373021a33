import { describe, expect, it } from "vitest";

import {
  contextParts, contextUsage, queuedMessageIds, runningAssistantId, tabAfter, tabsClose, tabsCloseOthers, tabsSelect, type Tabs,
} from "./conversation";
import type { Message, ModelOption } from "./types";

const D = "__draft__";
const tabs = (active: string | null, ...open: string[]): Tabs => ({ activeSessionId: active, openSessionIds: open });

describe("conversation tabs", () => {
  it.each<[string, (t: Tabs) => Tabs, Tabs, Tabs]>([
    ["select while the draft shows replaces the draft in place", (t) => tabsSelect(t, "b"), tabs(null, "a", D, "c"), tabs("b", "a", "b", "c")],
    ["select an open one while the draft shows drops the second copy", (t) => tabsSelect(t, "a"), tabs(null, D, "a"), tabs("a", "a")],
    ["select from a session appends", (t) => tabsSelect(t, "b"), tabs("a", "a"), tabs("b", "a", "b")],
    ["select null appends the draft", (t) => tabsSelect(t, null), tabs("a", "a"), tabs(null, "a", D)],
    ["close the showing middle tab shows the next", (t) => tabsClose(t, "b"), tabs("b", "a", "b", "c"), tabs("c", "a", "c")],
    ["close the showing last tab shows the one before", (t) => tabsClose(t, "c"), tabs("c", "a", "b", "c"), tabs("b", "a", "b")],
    ["close another tab changes only the list", (t) => tabsClose(t, "a"), tabs("b", "a", "b"), tabs("b", "b")],
    ["close the only tab leaves the draft", (t) => tabsClose(t, "a"), tabs("a", "a"), tabs(null, D)],
    ["close the showing draft shows the next session", (t) => tabsClose(t, D), tabs(null, D, "a"), tabs("a", "a")],
    ["close others keeps one", (t) => tabsCloseOthers(t, "b"), tabs("a", "a", "b"), tabs("b", "b")],
    ["close others of an unknown id leaves the draft", (t) => tabsCloseOthers(t, "x"), tabs("a", "a"), tabs(null, D)],
  ])("%s", (_, op, before, after) => {
    expect(op(before)).toEqual(after);
  });

  it("cycles from the showing tab, both ways, and not with a single tab", () => {
    expect([tabAfter(tabs("a", "a", "b", D), 1), tabAfter(tabs("a", "a", "b", D), -1), tabAfter(tabs(null, "a", D), 1), tabAfter(tabs("a", "a"), 1)]).toEqual(
      ["b", D, "a", null],
    );
  });
});

describe("context parts", () => {
  const root = "/home/u/p";
  it("sends files by URL with the relative name, skipping only the exact same path", () => {
    const parts = contextParts(
      [{ kind: "file", path: `${root}/Readme.md` }, { kind: "file", path: `${root}//Readme.md` }, { kind: "file", path: `${root}/README.md` }],
      root,
      `${root}/Readme.md`,
    );
    expect(parts.map((p) => (p.type === "file" ? p.filename : p.text))).toEqual(["Readme.md", "README.md"]);
  });

  it.each([
    ["src/app.test.tsx", "tsx"],
    ["Makefile", "Makefile"],
    ["docs/a.b/notes", "b/notes"],
  ])("fences a selection of %s as %s", (rel, lang) => {
    const [part] = contextParts([{ kind: "selection", path: `${root}/${rel}`, startLine: 4, endLine: 9, text: "x" }], root, null);
    expect(part).toEqual({ type: "text", text: `Selección de \`${rel}\` (líneas 4-9):\n\n\`\`\`${lang}\nx\n\`\`\`` });
  });

  it("leaves the active file out when a selection has exactly its path; without a folder the path is the name", () => {
    const sel = { kind: "selection" as const, path: "/x/a.ts", startLine: 1, endLine: 1, text: "" };
    expect(contextParts([sel], null, "/x/a.ts")).toHaveLength(1);
    expect(contextParts([sel], null, "/x/A.ts").at(-1)).toEqual({ type: "file", mime: "text/plain", url: "file:///x/A.ts", filename: "/x/A.ts" });
    expect(contextParts([{ kind: "image", mime: "image/png", filename: "a.png", url: "data:image/png;base64,AA" }], root, null)).toEqual(
      [{ type: "file", mime: "image/png", filename: "a.png", url: "data:image/png;base64,AA" }],
    );
  });
});

const msg = (id: string, role: "user" | "assistant", extra: Partial<Message["info"]> = {}): Message => ({
  info: { id, sessionID: "s", role, time: { created: 0 }, ...extra },
  parts: [],
});

describe("what the views derive", () => {
  const models = [{ providerID: "openai", modelID: "m", contextLimit: 1000 }] as ModelOption[];
  it.each([
    ["newest counted assistant message", [msg("a", "assistant", { providerID: "openai", modelID: "m", tokens: { input: 100, output: 50, reasoning: 25, cache: { read: 20, write: 5 } } }), msg("b", "assistant", { tokens: {} })], { used: 200, limit: 1000, ratio: 0.2 }],
    ["a compaction summary counts its output", [msg("a", "assistant", { providerID: "openai", modelID: "m", summary: true, tokens: { input: 900, output: 100 } })], { used: 100, limit: 1000, ratio: 0.1 }],
    ["unknown model", [msg("a", "assistant", { providerID: "x", modelID: "m", tokens: { input: 1 } })], null],
    ["no assistant", [msg("a", "user")], null],
  ])("context usage: %s", (_, messages, want) => {
    expect(contextUsage(messages, models)).toEqual(want);
  });

  it("queues the user messages after the running answer's question that nothing answers yet", () => {
    const list = [
      msg("u1", "user"),
      msg("a1", "assistant", { parentID: "u1", time: { created: 1, completed: 2 } }),
      msg("u2", "user"),
      msg("a2", "assistant", { parentID: "u2", time: { created: 3 } }),
      msg("u3", "user"),
      msg("u4", "user"),
    ];
    expect([runningAssistantId(list, true), queuedMessageIds(list, true), runningAssistantId(list, false), queuedMessageIds(list, false)]).toEqual(
      ["a2", ["u3", "u4"], undefined, []],
    );
  });
});

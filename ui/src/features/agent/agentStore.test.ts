import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SETTING_PREFIX } from "../../base/storageKeys";
import { loadSetting, saveSetting } from "../../bridge";
import { MemoryStorage } from "../../bridge/testing/memoryStorage";
import {
  PERMISSION_REPLY_FAILED, QUESTION_REPLY_FAILED, SEND_MODEL_NOT_OFFERED, SEND_NO_MODELS, SEND_NO_SESSION, createAgent, type AgentDeps,
} from "./agentStore";
import { FakeOpencode, httpError } from "./testing/fakeOpencode";
import type { AgentPrefs, Message, Part, PermissionRequest, QuestionRequest, Session } from "../../common/agent/types";

const FOLDER = "/home/u/proyecto";

const session = (id: string, updated: number, extra: Partial<Session> = {}): Session => ({ id, title: `t ${id}`, time: { created: updated, updated }, ...extra });
const message = (id: string, created: number, extra: Partial<Message["info"]> = {}, parts: Part[] = []): Message => ({
  info: { id, sessionID: "s1", role: "user", time: { created }, ...extra },
  parts,
});
const textPart = (id: string, messageID: string, text: string): Part => ({ id, messageID, sessionID: "s1", type: "text", text });
const ev = (type: string, properties: Record<string, unknown> = {}) => ({ type, properties });

const PROVIDERS = {
  providers: [
    { id: "openai", name: "OpenAI", source: "api", models: { "gpt-x": { id: "gpt-x", name: "GPT X", variants: { low: {}, high: {} }, limit: { context: 1000 } } } },
    { id: "opencode", name: "Zen", source: "custom", options: { apiKey: "k" }, models: {
      "big": { id: "big", cost: { input: 3, output: 9 } },
      "small-free": { id: "small-free", cost: { input: 1, output: 1 } },
      "zero": { id: "zero", cost: { input: 0 } },
      "nocost": { id: "nocost" },
    } },
    { id: "anthropic", name: "Anthropic", source: "env", models: { claude: { id: "claude" } } },
  ],
};

let storage: MemoryStorage;
beforeEach(() => {
  vi.useFakeTimers();
  storage = new MemoryStorage();
  vi.stubGlobal("window", { localStorage: storage });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function world(over: Partial<AgentDeps> = {}) {
  const oc = new FakeOpencode();
  const log = { errors: [] as string[], infos: [] as string[], prefs: [] as AgentPrefs[] };
  const api = createAgent({
    opencode: oc.opencode,
    load: loadSetting,
    save: saveSetting,
    inDesktopApp: () => true,
    remoteSetPrefs: async (prefs) => void log.prefs.push(prefs),
    showError: (title, detail) => log.errors.push(`${title}: ${detail}`),
    showInfo: (title) => log.infos.push(title),
    now: () => Date.now(),
    pageHidden: () => false,
    ...over,
  });
  let notified = 0;
  api.store.subscribe(() => notified++);
  return { oc, api, log, get: api.store.getState, notified: () => notified };
}

const stored = (name: string) => {
  const text = storage.getItem(SETTING_PREFIX + name);
  return text === null ? undefined : JSON.parse(text);
};
const batch = () => vi.advanceTimersByTimeAsync(16);

describe("restoring and storing the open conversations", () => {
  it.each([
    ["nothing stored", undefined, undefined, null, ["__draft__"]],
    ["not a list", "s2", { a: 1 }, "s2", ["s2"]],
    ["active missing from the list", "s2", ["s1"], "s2", ["s1", "s2"]],
    ["empty list, no active", null, [], null, ["__draft__"]],
    ["list without the draft, no active", null, ["s1"], null, ["s1", "__draft__"]],
    ["texts only", 7, ["s1", 3, "s1"], null, ["s1", "__draft__"]],
  ])("%s", (_, active, open, wantActive, wantOpen) => {
    if (active !== undefined) storage.setItem(`${SETTING_PREFIX}agent.activeSession@${FOLDER}`, JSON.stringify(active));
    if (open !== undefined) storage.setItem(`${SETTING_PREFIX}agent.openSessions@${FOLDER}`, JSON.stringify(open));
    const { api, get } = world();
    api.restoreOpenSessions(FOLDER);
    expect([get().activeSessionId, get().openSessionIds]).toEqual([wantActive, wantOpen]);
  });

  it("writes the per-project keys of the restored project and the app keys on change", () => {
    const { api } = world();
    api.restoreOpenSessions(FOLDER);
    api.selectSession("s9");
    api.setAgent("plan");
    expect(stored(`agent.openSessions@${FOLDER}`)).toEqual(["s9"]);
    expect(stored(`agent.activeSession@${FOLDER}`)).toBe("s9");
    expect(stored("agent.name")).toBe("plan");
  });

  it("reads stored garbage as the defaults", () => {
    for (const [name, value] of [["agent.model", "x"], ["agent.favoriteModels", { a: 1 }], ["agent.variants", [1]], ["agent.zenFreeOnly", "no"], ["agent.name", ""]] as const) {
      storage.setItem(SETTING_PREFIX + name, JSON.stringify(value));
    }
    const s = world().get();
    expect([s.model, s.favoriteModels, s.variants, s.zenFreeOnly, s.agentName]).toEqual([{ providerID: "", modelID: "" }, [], {}, true, "build"]);
  });
});

describe("loading the configuration", () => {
  it("offers admitted providers only and, with zenFreeOnly, the free opencode models", async () => {
    const { oc, api, get } = world();
    oc.on("GET /config/providers", PROVIDERS);
    await api.loadAgentConfig();
    expect(get().models.map((m) => `${m.providerID}/${m.modelID}`)).toEqual(["openai/gpt-x", "opencode/small-free", "opencode/zero"]);
    expect(get().models[0]).toEqual({ providerID: "openai", providerName: "OpenAI", modelID: "gpt-x", name: "GPT X", reasoning: false, image: false, variants: ["low", "high"], contextLimit: 1000 });
    expect(get().model).toEqual({ providerID: "openai", modelID: "gpt-x" });
    await api.setZenFreeOnly(false);
    expect(get().models.map((m) => m.modelID)).toEqual(["gpt-x", "big", "small-free", "zero", "nocost"]);
  });

  it.each([
    ["key public", { id: "opencode", source: "api", options: { apiKey: "public" } }, false],
    ["custom source without a key", { id: "openai", source: "custom" }, false],
    ["custom source with a key", { id: "openai", source: "custom", options: { apiKey: "sk" } }, true],
    ["env source", { id: "opencode-go", source: "env" }, true],
    ["config source without a key", { id: "opencode-go", source: "config", options: { baseURL: "http://x" } }, false],
    ["config source with a stored key", { id: "opencode-go", source: "config", key: "sk-go", options: { baseURL: "http://x" } }, true],
    ["stored key public", { id: "opencode", source: "custom", key: "public" }, false],
    ["not admitted", { id: "anthropic", source: "api" }, false],
  ])("provider %s", async (_, provider, kept) => {
    const { oc, api, get } = world();
    oc.on("GET /config/providers", { providers: [{ ...provider, models: { "m-free": { id: "m-free" } } }] });
    await api.loadAgentConfig();
    expect(get().providers.length === 1).toBe(kept);
  });

  it("keeps agents that are neither hidden nor subagents, replaces pending answers, applies statuses after the change", async () => {
    const { oc, api, get, notified } = world();
    oc.on("GET /agent", [{ name: "build" }, { name: "general", mode: "subagent" }, { name: "title", hidden: true }, { name: "plan", mode: "primary" }]);
    oc.on("GET /permission", [{ id: "p1", sessionID: "s1" }]);
    oc.on("GET /question", [{ id: "q1", sessionID: "s1" }]);
    oc.on("GET /command", [{ name: "review" }]);
    oc.on("GET /session/status", { s1: { type: "busy" } });
    const before = notified();
    await api.loadAgentConfig();
    expect(get().agents.map((a) => a.name)).toEqual(["build", "plan"]);
    expect([get().permissions.length, get().questions.length, get().commands]).toEqual([1, 1, [{ name: "review" }]]);
    expect(get().statuses).toEqual({});
    await batch();
    expect(get().statuses).toEqual({ s1: { type: "busy" } });
    expect(notified() - before).toBe(2);
    expect(get().modelsError).toBe("no route GET /config/providers");
  });

  it("drops the answers of a load overtaken by a newer one", async () => {
    const { oc, api, get } = world();
    let release: (v: unknown) => void = () => {};
    oc.on("GET /agent", () => new Promise((r) => (release = r)));
    const first = api.loadAgentConfig();
    await vi.advanceTimersByTimeAsync(0);
    oc.on("GET /agent", [{ name: "second" }]);
    await api.loadAgentConfig();
    release([{ name: "first" }]);
    await first;
    expect(get().agents.map((a) => a.name)).toEqual(["second"]);
  });

  it("picks the wanted model, else the first listed favourite, else the first", async () => {
    const cases: Array<[string, object, string[], string]> = [
      ["wanted offered", { providerID: "opencode", modelID: "zero" }, [], "opencode/zero"],
      ["favourite by list order", { providerID: "x", modelID: "y" }, ["opencode/zero", "opencode/small-free"], "opencode/small-free"],
      ["first", { providerID: "x", modelID: "y" }, [], "openai/gpt-x"],
    ];
    for (const [name, wanted, favourites, want] of cases) {
      storage.setItem(`${SETTING_PREFIX}agent.model`, JSON.stringify(wanted));
      storage.setItem(`${SETTING_PREFIX}agent.favoriteModels`, JSON.stringify(favourites));
      const { oc, api, get } = world();
      oc.on("GET /config/providers", PROVIDERS);
      await api.loadAgentConfig();
      expect(`${get().model.providerID}/${get().model.modelID}`, name).toBe(want);
    }
  });
});

async function loaded(messages: Message[] = [], extra: (oc: FakeOpencode) => void = () => {}) {
  const w = world();
  w.oc.on("GET /session/s1/message", messages);
  w.oc.on("GET /session/s1/todo", []);
  extra(w.oc);
  await w.api.loadMessages("s1");
  return w;
}

describe("events", () => {
  it("merge into loaded conversations only, with parts waiting for their message", async () => {
    const { api, get } = await loaded([message("m1", 10, {}, [textPart("a", "m1", "ho")])]);
    const events = [
      ev("message.part.delta", { sessionID: "s1", messageID: "m1", partID: "a", field: "text", delta: "la" }),
      ev("message.part.delta", { sessionID: "s1", messageID: "m1", partID: "zz", field: "text", delta: "lost" }),
      ev("message.part.updated", { part: textPart("b", "m0", "early") }),
      ev("message.updated", { info: { id: "m0", sessionID: "s1", role: "assistant", time: { created: 5 } } }),
      ev("message.part.updated", { part: { ...textPart("c", "m1", "x"), sessionID: "other" } }),
      ev("message.updated", { info: { id: "m9", sessionID: "other", role: "user", time: { created: 1 } } }),
      ev("message.part.updated", { part: textPart("d", "m1", "gone") }),
      ev("message.part.removed", { sessionID: "s1", messageID: "m1", partID: "d" }),
      ev("unknown.type", { x: 1 }),
      "not json",
    ];
    for (const e of events) api.handleEvent(typeof e === "string" ? e : e);
    await batch();
    const view = get().views.s1!;
    expect(view.messages.map((m) => [m.info.id, m.parts.map((p) => `${p.id}:${p.text}`)])).toEqual([
      ["m0", ["b:early"]],
      ["m1", ["a:hola"]],
    ]);
    expect(get().views.other).toBeUndefined();
    api.handleEvent(ev("message.removed", { sessionID: "s1", messageID: "m0" }));
    await batch();
    expect(get().views.s1!.messages.map((m) => m.info.id)).toEqual(["m1"]);
  });

  it("copies on write: an untouched message keeps its identity", async () => {
    const { api, get } = await loaded([message("m1", 1, {}, [textPart("a", "m1", "")]), message("m2", 2, {}, [textPart("b", "m2", "")])]);
    const before = get().views.s1!.messages;
    api.handleEvent(ev("message.part.delta", { sessionID: "s1", messageID: "m2", partID: "b", field: "text", delta: "x" }));
    await batch();
    const after = get().views.s1!.messages;
    expect([after === before, after[0] === before[0], after[1] === before[1], before[1]!.parts[0]!.text]).toEqual([false, true, false, ""]);
  });

  it("notifies subscribers once per batch, whatever the burst", async () => {
    const { api, notified } = await loaded([message("m1", 1, {}, [textPart("a", "m1", "")])]);
    const before = notified();
    for (let i = 0; i < 200; i++) api.handleEvent(ev("message.part.delta", { sessionID: "s1", messageID: "m1", partID: "a", field: "text", delta: "x" }));
    await vi.advanceTimersByTimeAsync(15);
    expect(notified() - before).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(notified() - before).toBe(1);
  });

  it("keep the session list: hidden titles left out, newest first, deletion shows the draft", async () => {
    const { api, get } = world();
    api.restoreOpenSessions(FOLDER);
    api.handleEvent(ev("session.created", { info: session("a", 1) }));
    api.handleEvent(ev("session.created", { info: session("b", 3) }));
    api.handleEvent(ev("session.created", { info: session("h", 9, { title: "pellmorane·commit" }) }));
    api.handleEvent(ev("session.updated", { info: session("a", 5) }));
    await batch();
    expect(get().sessions.map((s) => s.id)).toEqual(["a", "b"]);
    api.handleEvent(ev("session.updated", { info: session("b", 7, { title: "pellmorane·x" }) }));
    api.selectSession("a");
    api.handleEvent(ev("session.deleted", { info: session("a", 5) }));
    await batch();
    expect([get().sessions, get().activeSessionId, get().openSessionIds]).toEqual([[], null, ["__draft__"]]);
  });

  it("keep pending answers: asked replaces and moves to the end, replied removes", async () => {
    const { api, get } = world();
    const perm = (id: string, n: number) => ev("permission.asked", { id, sessionID: "s1", permission: "bash", patterns: [String(n)], always: [] });
    api.handleEvent(perm("p1", 1));
    api.handleEvent(perm("p2", 1));
    api.handleEvent(perm("p1", 2));
    api.handleEvent(ev("question.asked", { id: "q1", sessionID: "s1", questions: [] }));
    api.handleEvent(ev("question.asked", { id: "q2", sessionID: "s1", questions: [] }));
    await batch();
    expect(get().permissions.map((p) => `${p.id}:${p.patterns[0]}`)).toEqual(["p2:1", "p1:2"]);
    api.handleEvent(ev("permission.replied", { permissionID: "p2" }));
    api.handleEvent(ev("question.rejected", { requestID: "q1" }));
    api.handleEvent(ev("question.replied", { requestID: "q2" }));
    await batch();
    expect([get().permissions.map((p) => p.id), get().questions]).toEqual([["p1"], []]);
  });

  it("call file, branch and error handlers at once; an aborted message says nothing", () => {
    const { api, log } = world();
    const seen: string[] = [];
    const stop = api.onFileEdited((path) => seen.push(path));
    api.onBranchUpdated(() => seen.push("branch"));
    api.handleEvent(ev("file.edited", { file: "/home/u/p//src/a.ts/" }));
    api.handleEvent(ev("vcs.branch.updated"));
    stop();
    api.handleEvent(ev("file.edited", { file: "/x" }));
    api.handleEvent(ev("session.error", { error: { name: "MessageAbortedError" } }));
    api.handleEvent(ev("session.error", { error: { name: "APIError", data: { message: "cuota agotada" } } }));
    api.handleEvent(ev("session.error", { error: { name: "UnknownError" } }));
    api.handleEvent(ev("session.error", {}));
    expect(seen).toEqual(["/home/u/p/src/a.ts", "branch"]);
    expect(log.errors).toEqual(["El agente tuvo un error: cuota agotada", "El agente tuvo un error: UnknownError"]);
  });

  it("todo.updated replaces the session's plan", async () => {
    const { api, get } = world();
    api.handleEvent(ev("todo.updated", { sessionID: "s1", todos: [{ id: "1", content: "a", status: "pending" }] }));
    await batch();
    expect(get().todos.s1).toHaveLength(1);
  });
});

describe("status tracking", () => {
  it("completes only on busy to idle, with a mark kept 7000 ms", async () => {
    const { api, get } = world();
    const done: string[] = [];
    api.onSessionDone((id) => done.push(id));
    const status = (id: string, type: string) => api.handleEvent(ev("session.status", { sessionID: id, status: { type } }));
    status("a", "busy");
    status("a", "idle");
    status("b", "retry");
    status("b", "idle");
    api.handleEvent(ev("session.idle", { sessionID: "never" }));
    status("c", "busy");
    api.handleEvent(ev("session.idle", { sessionID: "c" }));
    expect(done).toEqual(["a", "c"]);
    expect(get().doneFlash).toEqual({});
    await batch();
    expect(Object.keys(get().doneFlash).sort()).toEqual(["a", "c"]);
    expect(get().statuses.b).toEqual({ type: "idle" });
    await vi.advanceTimersByTimeAsync(7000);
    expect(get().doneFlash).toEqual({});
  });

  it("the poll map completes sessions it no longer lists and passes idle entries of unknown sessions by", async () => {
    const { oc, api, get } = world();
    const done: string[] = [];
    api.onSessionDone((id) => done.push(id));
    oc.on("GET /session/status", { a: { type: "busy" }, b: { type: "retry", attempt: 1 } });
    await api.loadAgentConfig();
    oc.on("GET /session/status", { b: { type: "retry", attempt: 2 }, z: { type: "idle" } });
    await api.loadAgentConfig();
    await batch();
    expect(done).toEqual(["a"]);
    expect(get().statuses).toEqual({ a: { type: "idle" }, b: { type: "retry", attempt: 1 } });
  });
});

describe("reads that fail", () => {
  it("an HTTP error on the session list changes nothing and stores nothing", async () => {
    storage.setItem(`${SETTING_PREFIX}agent.openSessions@${FOLDER}`, JSON.stringify(["s1", "s2"]));
    storage.setItem(`${SETTING_PREFIX}agent.activeSession@${FOLDER}`, JSON.stringify("s2"));
    const { oc, api, get } = world();
    api.restoreOpenSessions(FOLDER);
    oc.on("GET /session", httpError(500, "db locked"));
    expect(await api.loadSessions()).toBe(false);
    expect([get().openSessionIds, get().activeSessionId, get().sessionsLoaded]).toEqual([["s1", "s2"], "s2", false]);
    expect(stored(`agent.openSessions@${FOLDER}`)).toEqual(["s1", "s2"]);
    oc.on("GET /session", [session("s2", 1), session("s3", 2)]);
    expect(await api.loadSessions()).toBe(true);
    expect([get().openSessionIds, get().activeSessionId, get().sessions.map((s) => s.id)]).toEqual([["s2"], "s2", ["s3", "s2"]]);
  });

  it("an HTTP error on a conversation is the view's error, and selecting it again reloads it", async () => {
    const { oc, api, get } = await loaded([], (o) => o.on("GET /session/s1/message", httpError(500, "sin base")));
    expect(get().views.s1).toEqual({ messages: [], loading: false, hasMore: false, error: "sin base" });
    oc.on("GET /session/s1/message", [message("m1", 1)]);
    api.selectSession("s1");
    await vi.advanceTimersByTimeAsync(0);
    expect(get().views.s1).toMatchObject({ messages: [{ info: { id: "m1" } }], error: null });
  });

  it("pages: exactly 40 offers more, asking adds none and ends the offer; an HTTP error keeps the offer", async () => {
    const all = Array.from({ length: 45 }, (_, i) => message(`m${i}`, i));
    const w = await loaded(all.slice(5), (o) => o.on("GET /session/s1/message", (seen: { query: Record<string, string> }) => (seen.query.limit === "40" ? all.slice(5) : all)));
    expect(w.oc.requests("GET /session/s1/message")[0]!.query).toEqual({ limit: "40" });
    expect(w.get().views.s1!.hasMore).toBe(true);
    await w.api.loadOlderMessages("s1");
    expect([w.get().views.s1!.messages.length, w.get().views.s1!.messages[0]!.info.id, w.get().views.s1!.hasMore]).toEqual([45, "m0", false]);

    const exact = await loaded(all.slice(0, 40), (o) => o.on("GET /session/s1/message", all.slice(0, 40)));
    expect(exact.get().views.s1!.hasMore).toBe(true);
    await exact.api.loadOlderMessages("s1");
    expect([exact.get().views.s1!.messages.length, exact.get().views.s1!.hasMore]).toEqual([40, false]);

    const failing = await loaded(all.slice(0, 40), (o) => o.on("GET /session/s1/message", (seen: { query: Record<string, string> }) => (seen.query.limit ? all.slice(0, 40) : httpError(502, "x"))));
    await failing.api.loadOlderMessages("s1");
    expect([failing.get().views.s1!.messages.length, failing.get().views.s1!.hasMore]).toEqual([40, true]);
  });

  it("a delete refused by opencode leaves the session listed; a 2xx removes it and its tab", async () => {
    const { oc, api, get } = world();
    oc.on("GET /session", [session("s1", 1), session("s2", 2)]);
    oc.on("GET /session/s1/message", []);
    oc.on("GET /session/s1/todo", []);
    await api.loadSessions();
    api.selectSession("s1");
    oc.on("DELETE /session/s1", httpError(500, "ocupada"));
    expect(await api.deleteSession("s1")).toBe(false);
    expect([get().sessions.length, get().activeSessionId]).toEqual([2, "s1"]);
    oc.on("DELETE /session/s1", true);
    expect(await api.deleteSession("s1")).toBe(true);
    expect([get().sessions.map((s) => s.id), get().activeSessionId, get().openSessionIds]).toEqual([["s2"], null, ["__draft__"]]);
  });
});

describe("sending", () => {
  async function ready(over: (oc: FakeOpencode) => void = () => {}) {
    const w = world();
    w.oc.on("GET /config/providers", PROVIDERS);
    w.oc.on("GET /command", [{ name: "review" }]);
    w.oc.on("POST /session", session("new", 100));
    w.oc.on("POST /session/new/prompt_async", { status: 204 });
    w.oc.on("POST /session/new/command", {});
    over(w.oc);
    await w.api.loadAgentConfig();
    w.api.restoreOpenSessions(FOLDER);
    return w;
  }

  it("refuses without models, with a model not offered, and when no session comes back; keeps the context", async () => {
    const none = world();
    await expect(none.api.sendMessage("hola", FOLDER, null, null)).rejects.toThrow(SEND_NO_MODELS);
    const w = await ready((oc) => oc.on("POST /session", httpError(500, "no")));
    w.api.setModel({ providerID: "opencode", modelID: "big" });
    await expect(w.api.sendMessage("hola", FOLDER, null, null)).rejects.toThrow(SEND_MODEL_NOT_OFFERED);
    w.api.setModel({ providerID: "openai", modelID: "gpt-x" });
    w.api.addContext({ kind: "file", path: `${FOLDER}/a.ts` });
    await expect(w.api.sendMessage("hola", FOLDER, null, null)).rejects.toThrow(SEND_NO_SESSION);
    expect(w.get().context).toHaveLength(1);
  });

  it("creates the session in one update, sends text then context, and empties the context", async () => {
    const w = await ready();
    w.api.setVariant({ providerID: "openai", modelID: "gpt-x" }, "high");
    w.api.addContext({ kind: "file", path: `${FOLDER}/Readme.md` });
    w.api.addContext({ kind: "file", path: `${FOLDER}/Readme.md` });
    w.api.addContext({ kind: "selection", path: `${FOLDER}/src/a.ts`, startLine: 2, endLine: 3, text: "x\ny" });
    const updates = w.notified();
    const id = await w.api.sendMessage("  hola  ", FOLDER, `${FOLDER}/README.md`, null);
    expect(id).toBe("new");
    expect(w.notified() - updates).toBe(2); // the session's creation, then the emptied context
    expect([w.get().activeSessionId, w.get().openSessionIds, w.get().sessions[0]!.id, w.get().views.new, w.get().context]).toEqual(
      ["new", ["new"], "new", { messages: [], loading: false, hasMore: false, error: null }, []],
    );
    expect(w.oc.requests("POST /session/new/prompt_async")[0]!.body).toEqual({
      model: { providerID: "openai", modelID: "gpt-x" },
      agent: "build",
      variant: "high",
      parts: [
        { type: "text", text: "hola" },
        { type: "file", mime: "text/plain", url: "file:///home/u/proyecto/Readme.md", filename: "Readme.md" },
        { type: "text", text: "Selección de `src/a.ts` (líneas 2-3):\n\n```ts\nx\ny\n```" },
        { type: "file", mime: "text/plain", url: "file:///home/u/proyecto/README.md", filename: "README.md" },
      ],
    });
  });

  it.each([
    ["listed command over several lines", "/review  src/a.ts\nmás", { command: "review", arguments: "src/a.ts\nmás" }],
    ["listed command alone", "/review", { command: "review", arguments: "" }],
    ["unknown name", "/nope x", null],
    ["blank after the slash", "/ review", null],
  ])("slash: %s", async (_, text, want) => {
    const w = await ready();
    w.api.addContext({ kind: "selection", path: `${FOLDER}/a.ts`, startLine: 1, endLine: 1, text: "x" });
    await w.api.sendMessage(text, FOLDER, `${FOLDER}/b.ts`, null);
    const command = w.oc.requests("POST /session/new/command")[0];
    if (want === null) {
      expect(command).toBeUndefined();
      expect((w.oc.requests("POST /session/new/prompt_async")[0]!.body as { parts: unknown[] }).parts[0]).toEqual({ type: "text", text });
    } else {
      expect(command!.body).toEqual({
        ...want, agent: "build", model: "openai/gpt-x",
        parts: [{ type: "file", mime: "text/plain", url: "file:///home/u/proyecto/b.ts", filename: "b.ts" }],
      });
    }
  });

  it("a stored variant the model no longer offers is not sent; one for a model outside the list is", async () => {
    storage.setItem(`${SETTING_PREFIX}agent.variants`, JSON.stringify({ "openai/gpt-x": "max", "openai/other": "low" }));
    const w = await ready((oc) => oc.on("POST /session/s5/prompt_async", {}));
    await w.api.sendMessage("a", FOLDER, null, "new");
    expect(w.oc.requests("POST /session/new/prompt_async")[0]!.body).not.toHaveProperty("variant");
    w.api.setModel({ providerID: "openai", modelID: "other" });
    const { effectiveVariant } = await import("../../common/agent/models");
    expect(effectiveVariant(w.get())).toBe("low");
  });

  it("resends a user message's own texts and files", async () => {
    const w = await ready();
    await w.api.resendMessage("new", {
      info: { id: "m", sessionID: "new", role: "user", time: { created: 1 } },
      parts: [
        { ...textPart("1", "m", "hola"), sessionID: "new" },
        { ...textPart("2", "m", "ctx"), sessionID: "new", synthetic: true },
        { ...textPart("3", "m", "  "), sessionID: "new" },
        { id: "4", messageID: "m", sessionID: "new", type: "file", mime: "image/png", url: "data:x" },
      ],
    });
    expect((w.oc.requests("POST /session/new/prompt_async")[0]!.body as { parts: unknown[] }).parts).toEqual([
      { type: "text", text: "hola" },
      { type: "file", mime: "image/png", url: "data:x", filename: "" },
    ]);
  });
});

describe("answers", () => {
  it("a refused reply shows its toast and puts the request back at the end", async () => {
    const { oc, api, get, log } = world();
    oc.on("GET /permission", [{ id: "p1" }, { id: "p2" }]);
    oc.on("GET /question", [{ id: "q1" }, { id: "q2" }]);
    oc.on("POST /permission/p1/reply", httpError(400, "ya respondido"));
    oc.on("POST /question/q1/reply", httpError(500, "caído"));
    oc.on("POST /permission/p2/reply", true);
    await api.loadAgentConfig();
    const [p1, p2] = get().permissions as [PermissionRequest, PermissionRequest];
    const pending = api.replyPermission(p1, "once", "");
    expect(get().permissions.map((p) => p.id)).toEqual(["p2"]);
    await pending;
    await api.replyPermission(p2, "always", "porque sí");
    await api.replyQuestion(get().questions[0] as QuestionRequest, [["A"]]);
    expect(get().permissions.map((p) => p.id)).toEqual(["p1"]);
    expect(get().questions.map((q) => q.id)).toEqual(["q2", "q1"]);
    expect(log.errors).toEqual([`${PERMISSION_REPLY_FAILED}: ya respondido`, `${QUESTION_REPLY_FAILED}: caído`]);
    expect(oc.requests("POST /permission/p1/reply")[0]!.body).toEqual({ reply: "once" });
    expect(oc.requests("POST /permission/p2/reply")[0]!.body).toEqual({ reply: "always", message: "porque sí" });
  });
});

describe("the event loop", () => {
  it("connects, resynchronises, reconnects 1500 ms after an end, and stops", async () => {
    const { oc, api, get } = world();
    let lists = 0;
    oc.on("GET /session", () => (++lists === 1 ? httpError(500, "x") : [session("s1", 1)]));
    const stop = api.startEventLoop();
    await vi.advanceTimersByTimeAsync(0);
    expect(get().connected).toBe(false);
    oc.push(ev("server.connected"));
    await vi.advanceTimersByTimeAsync(0);
    expect(get().connected).toBe(true);
    await vi.advanceTimersByTimeAsync(799);
    expect(get().sessionsLoaded).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(get().sessions.map((s) => s.id)).toEqual(["s1"]);
    oc.endStream();
    await vi.advanceTimersByTimeAsync(0);
    expect([get().connected, oc.streamsOpened]).toEqual([false, 1]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(oc.streamsOpened).toBe(2);
    oc.push(ev("message.updated", { info: { id: "m", sessionID: "zz", role: "user", time: { created: 1 } } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(get().connected).toBe(true);
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect([get().connected, oc.streamsOpened]).toEqual([false, 2]);
  });

  it("reports a resynchronisation's start and, after the open conversation is read again, its end", async () => {
    const phases: string[] = [];
    const { oc, api } = world({ onResync: (phase) => phases.push(`${phase} ${oc.requests("GET /session/s1/message").length}`) });
    oc.on("GET /session", [session("s1", 1)]).on("GET /session/s1/message", []).on("GET /session/s1/todo", []);
    api.restoreOpenSessions(FOLDER);
    api.selectSession("s1");
    const stop = api.startEventLoop();
    await vi.advanceTimersByTimeAsync(0);
    oc.push(ev("server.connected"));
    await vi.advanceTimersByTimeAsync(0);
    expect(phases).toEqual(["start 1", "end 2"]);
    stop();
  });

  it("polls the statuses every 5 s only while visible and connected", async () => {
    let hidden = false;
    const { oc, api } = world({ pageHidden: () => hidden });
    const polls = () => oc.requests("GET /session/status").length;
    const stop = api.startEventLoop();
    await vi.advanceTimersByTimeAsync(5000);
    const beforeConnect = polls();
    oc.push(ev("server.connected"));
    await vi.advanceTimersByTimeAsync(0);
    const afterResync = polls();
    await vi.advanceTimersByTimeAsync(5000);
    expect(polls()).toBe(afterResync + 1);
    hidden = true;
    await vi.advanceTimersByTimeAsync(10000);
    expect(polls()).toBe(afterResync + 1);
    expect(beforeConnect).toBeLessThanOrEqual(1); // at most the connection's own readiness look
    stop();
  });
});

describe("the phone mirror", () => {
  it("sends the five fields at load and after each change, inside the program only", async () => {
    const w = world();
    w.api.setModel({ providerID: "openai", modelID: "gpt-x" });
    w.api.toggleFavoriteModel("openai/gpt-x");
    w.api.focusComposer("x");
    expect(w.log.prefs.map((p) => [p.model.modelID, p.favorites])).toEqual([["", []], ["gpt-x", []], ["gpt-x", ["openai/gpt-x"]]]);
    expect(w.log.infos).toEqual(["Agregado a favoritos"]);
    const browser = world({ inDesktopApp: () => false });
    browser.api.setAgent("plan");
    expect(browser.log.prefs).toEqual([]);
  });
});

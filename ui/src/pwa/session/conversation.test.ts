import { describe, expect, it } from "vitest";

import { conversationState, emptyConversation, fromSnapshot, keepStreamed, reduceEvent, reduceEvents, withoutRequest, withRequestBack, type Conversation, type Snapshot } from "./conversation";

const DIR = "/home/ana/web";
const ev = (type: string, properties: unknown) => ({ directory: DIR, type, properties });
const apply = (state: Conversation, ...events: unknown[]) => events.reduce<Conversation>((s, e) => reduceEvent(s, e), state);
const info = (id: string, role: "user" | "assistant", created: number, extra: Record<string, unknown> = {}) =>
  ({ id, sessionID: "s", role, time: { created }, ...extra });
const textPart = (id: string, messageID: string, text: string, sessionID = "s") => ({ id, messageID, sessionID, type: "text", text });
const texts = (state: Conversation) => state.messages.map((m) => [m.info.id, m.parts.map((p) => p.text ?? p.type).join("|")]);

const snapshot = (over: Partial<Snapshot> = {}): Snapshot => ({
  session: { id: "s", title: "Arreglar el login", time: { created: 1, updated: 2 } },
  messages: [],
  hasMore: false,
  statuses: {},
  children: [],
  permissions: [],
  questions: [],
  todos: [],
  ...over,
});

describe("a followed conversation kept from the hub's events", () => {
  it("streams an answer: message, part, deltas, the final part, in any order of arrival", () => {
    let s = fromSnapshot("s", snapshot());
    // The part can come before its message: it waits for it.
    s = apply(s,
      ev("message.updated", { info: info("u1", "user", 1) }),
      ev("message.part.updated", { part: textPart("p1", "u1", "hola") }),
      ev("message.part.updated", { part: textPart("p2", "a1", "") }),
      ev("message.updated", { info: info("a1", "assistant", 2) }),
      ev("message.part.delta", { sessionID: "s", messageID: "a1", partID: "p2", field: "text", delta: "buen" }),
      ev("message.part.delta", { sessionID: "s", messageID: "a1", partID: "p2", field: "text", delta: "as" }));
    expect(texts(s)).toEqual([["u1", "hola"], ["a1", "buenas"]]);
    expect(s.waiting).toEqual({});
    s = apply(s, ev("message.part.updated", { part: textPart("p2", "a1", "buenas tardes") }));
    expect(texts(s)).toEqual([["u1", "hola"], ["a1", "buenas tardes"]]);
    s = apply(s, ev("message.part.removed", { sessionID: "s", messageID: "a1", partID: "p2" }), ev("message.removed", { sessionID: "s", messageID: "u1" }));
    expect(texts(s)).toEqual([["a1", ""]]);
  });

  it("ignores what belongs to other sessions and what it can't read", () => {
    const s = fromSnapshot("s", snapshot({ messages: [{ info: info("a1", "assistant", 1) as never, parts: [textPart("p", "a1", "x") as never] }] }));
    const ignored = [
      ev("message.updated", { info: { ...info("o1", "user", 3), sessionID: "otra" } }),
      ev("message.part.delta", { sessionID: "otra", messageID: "a1", partID: "p", field: "text", delta: "!" }),
      ev("message.part.delta", { sessionID: "s", messageID: "a1", partID: "no-such-part", field: "text", delta: "!" }),
      ev("message.part.delta", { sessionID: "s", messageID: "a1", partID: "p", field: "text", delta: 5 }),
      ev("session.status", { sessionID: "otra", status: { type: "busy" } }),
      ev("permission.asked", { id: "per", sessionID: "otra", permission: "bash", patterns: [] }),
      ev("question.asked", { id: "q", sessionID: "s" }),
      ev("session.error", { sessionID: "s", error: { name: "MessageAbortedError" } }),
      ev("todo.updated", { sessionID: "s", todos: [] }),
      { type: 7 },
      null,
    ];
    for (const event of ignored) expect(reduceEvent(s, event), JSON.stringify(event)).toBe(s);
    expect(reduceEvent(emptyConversation(null), ev("session.status", { sessionID: "s", status: { type: "busy" } }))).toEqual(emptyConversation(null));
  });

  it("walks through working, waiting, failing and done, a new working period clearing the failure", () => {
    const steps: Array<[unknown, string]> = [
      [ev("session.status", { sessionID: "s", status: { type: "busy" } }), "busy"],
      [ev("permission.asked", { id: "per_1", sessionID: "s", permission: "bash", patterns: ["ls"], always: ["ls *"] }), "waiting"],
      [ev("permission.replied", { sessionID: "s", requestID: "per_1", reply: "once" }), "busy"],
      [ev("session.status", { sessionID: "s", status: { type: "retry", attempt: 2, message: "límite" } }), "busy"],
      [ev("session.error", { sessionID: "s", error: { name: "APIError", data: { message: "sin saldo" } } }), "busy"],
      [ev("session.idle", { sessionID: "s" }), "failed"],
      [ev("session.status", { sessionID: "s", status: { type: "busy" } }), "busy"],
      [ev("question.asked", { id: "q_1", sessionID: "s", questions: [{ question: "¿Seguro?", options: [] }] }), "waiting"],
      [ev("question.rejected", { sessionID: "s", requestID: "q_1" }), "busy"],
      [ev("session.status", { sessionID: "s", status: { type: "idle" } }), "done"],
    ];
    let s = fromSnapshot("s", snapshot());
    for (const [event, expected] of steps) {
      s = reduceEvent(s, event);
      expect(conversationState(s), JSON.stringify(event)).toBe(expected);
    }
    expect(conversationState(emptyConversation(null))).toBe("new");
  });

  it("keeps opencode's words for a refusal over the stack trace that follows them", () => {
    const error = (message: string) => ev("session.error", { sessionID: "s", error: { name: "UnknownError", data: { message } } });
    const trace = "\n    at <anonymous> (/$bunfs/root/chunk.js:439:94601)\n    at SessionPrompt.getModel (/$bunfs/root/chunk.js:1142:11505)";
    const cases: Array<[string, unknown[], string]> = [
      ["a model refused while working", [ev("session.status", { sessionID: "s", status: { type: "busy" } }), error("Model not found: openai/nope."),
        ev("session.idle", { sessionID: "s" }), error(`ProviderModelNotFoundError: Model not found: openai/nope.${trace}`)], "Model not found: openai/nope."],
      ["an agent refused at once", [error('Agent not found: "nadie". Available agents: build, plan'), error(`UnknownError: UnknownError${trace}`)],
        'Agent not found: "nadie". Available agents: build, plan'],
      ["a trace alone: its first line", [error(`ProviderModelNotFoundError: Model not found: x/y.${trace}`)], "ProviderModelNotFoundError: Model not found: x/y."],
      ["a later refusal of its own replaces the last", [error("Model not found: a/b."), error("Model not found: c/d.")], "Model not found: c/d."],
    ];
    for (const [name, events, expected] of cases) expect(apply(fromSnapshot("s", snapshot()), ...events).failure, name).toBe(expected);
  });

  it("answers a subagent's requests here: children come from the read and from their creation", () => {
    let s = fromSnapshot("s", snapshot({
      children: [{ id: "c1", parentID: "s", title: "sub", time: { created: 1, updated: 1 } }],
      permissions: [
        { id: "mine", sessionID: "s", permission: "edit", patterns: [], always: [] },
        { id: "child", sessionID: "c1", permission: "bash", patterns: [], always: [] },
        { id: "other", sessionID: "x", permission: "bash", patterns: [], always: [] },
      ],
      questions: [{ id: "q", sessionID: "c1", questions: [] }, { id: "qx", sessionID: "x", questions: [] }],
    }));
    expect(s.permissions.map((p) => p.id)).toEqual(["mine", "child"]);
    expect(s.questions.map((q) => q.id)).toEqual(["q"]);
    s = apply(s,
      ev("session.created", { info: { id: "c2", parentID: "s", title: "otro", time: { created: 2, updated: 2 } } }),
      ev("permission.asked", { id: "late", sessionID: "c2", permission: "bash", patterns: [] }),
      ev("session.updated", { info: { id: "s", title: "Nuevo título", time: { created: 1, updated: 3 } } }));
    expect(s.children).toEqual(["c1", "c2"]);
    expect(s.permissions.map((p) => p.id)).toEqual(["mine", "child", "late"]);
    expect(s.session?.title).toBe("Nuevo título");
    s = apply(s, ev("session.deleted", { info: { id: "c1" } }));
    expect(s.children).toEqual(["c2"]);
    expect(s.permissions.map((p) => p.id)).toEqual(["mine", "late"]);
    expect(s.questions).toEqual([]);
  });

  it("takes the plan from the todo tool's calls, as they run", () => {
    const todo = (content: string, status: string) => ({ content, status, priority: "high" });
    const call = (todos: unknown) => ev("message.part.updated", {
      part: { id: "t", messageID: "a1", sessionID: "s", type: "tool", tool: "todowrite", state: { status: "running", input: { todos } } },
    });
    let s = fromSnapshot("s", snapshot({ todos: [{ id: "1", content: "leer", status: "completed" }] }));
    s = apply(s, call([todo("leer", "completed"), todo("probar", "in_progress")]));
    expect(s.todos.map((t) => [t.content, t.status])).toEqual([["leer", "completed"], ["probar", "in_progress"]]);
    expect(new Set(s.todos.map((t) => t.id)).size).toBe(2);
    // A call whose input isn't a plan leaves the plan as it was.
    expect(apply(s, call("nada")).todos).toBe(s.todos);
  });

  it("reads the working status from the snapshot: busy and retry work, idle doesn't", () => {
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ s: { type: "busy" } }, "busy"],
      [{ s: { type: "retry", attempt: 1 } }, "busy"],
      [{ s: { type: "idle" } }, "done"],
      [{ other: { type: "busy" } }, "done"],
    ];
    for (const [statuses, expected] of cases)
      expect(conversationState(fromSnapshot("s", snapshot({ statuses: statuses as never }))), JSON.stringify(statuses)).toBe(expected);
    // Idle after a failed answer is a failure; a stop by the user, or a failure before a later answer, is not.
    const answer = (id: string, created: number, error?: unknown) => ({ info: info(id, "assistant", created, error ? { error } : {}) as never, parts: [] });
    const failed = { name: "APIError", data: { message: "sin saldo" } };
    const ends: Array<[unknown[], Record<string, unknown>, string | null]> = [
      [[answer("a1", 1, failed)], {}, "sin saldo"],
      [[answer("a1", 1, { name: "MessageAbortedError" })], {}, null],
      [[answer("a1", 1, failed), answer("a2", 2)], {}, null],
      [[answer("a1", 1, failed)], { s: { type: "busy" } }, null],
    ];
    for (const [messages, statuses, failure] of ends)
      expect(fromSnapshot("s", snapshot({ messages: messages as never, statuses: statuses as never })).failure).toBe(failure);
  });
});

describe("a full read over what the screen already had", () => {
  const msg = (id: string, created: number, text: string, role: "user" | "assistant" = "assistant") =>
    ({ info: info(id, role, created) as never, parts: [textPart(`${id}-p`, id, text) as never] });
  const read = (...messages: ReturnType<typeof msg>[]) => fromSnapshot("s", snapshot({ messages }));

  it("keeps text that streamed further and messages begun after the read, and nothing the read dropped", () => {
    const cases: Array<[string, Conversation, Conversation, string[][]]> = [
      ["a text that grew past the read's", read(msg("u", 1, "hola", "user"), msg("a", 2, "s0 s1")), read(msg("u", 1, "hola", "user"), msg("a", 2, "s0 s1 s2 s3")),
        [["u", "hola"], ["a", "s0 s1 s2 s3"]]],
      ["the read's text when the screen's missed a piece", read(msg("a", 2, "s0 s1 s2")), read(msg("a", 2, "s0 s2 s3")), [["a", "s0 s1 s2"]]],
      ["the read's text when it is the longer", read(msg("a", 2, "s0 s1 s2")), read(msg("a", 2, "s0")), [["a", "s0 s1 s2"]]],
      ["an answer begun after the read", read(msg("u", 1, "hola", "user")), read(msg("u", 1, "hola", "user"), msg("a", 2, "s0")), [["u", "hola"], ["a", "s0"]]],
      ["a message the read no longer has (a revert)", read(msg("a", 3, "nuevo")), read(msg("viejo", 2, "x"), msg("a", 3, "nuevo")), [["a", "nuevo"]]],
    ];
    for (const [name, fromRead, onScreen, expected] of cases) expect(texts(keepStreamed(fromRead, onScreen)), name).toEqual(expected);
    const plain = read(msg("a", 2, "x"));
    expect(keepStreamed(plain, emptyConversation("s"))).toBe(plain);
  });
});

describe("a chunk of the hub's events", () => {
  const delta = (messageID: string, partID: string, text: string, sessionID = "s") =>
    ev("message.part.delta", { sessionID, messageID, partID, field: "text", delta: text });
  const read = () => fromSnapshot("s", snapshot({ messages: [{ info: info("a1", "assistant", 1) as never, parts: [textPart("p", "a1", "ho") as never] }] }));

  it.each([
    ["pieces of a known answer", [delta("a1", "p", "la"), delta("a1", "p", "!")], "hola!", false],
    ["a piece of an answer never seen", [delta("a2", "p", "x")], "ho", true],
    ["a piece never seen, then its message and a piece that fits", [delta("a2", "q", "x"), ev("message.updated", { info: info("a2", "assistant", 2) }), delta("a1", "p", "la")], "hola", true],
    ["a piece of another session's answer", [delta("o1", "p", "x", "otra")], "ho", false],
    ["nothing", [], "ho", false],
  ])("%s", (_, events, text, gap) => {
    const { conversation, gap: missed } = reduceEvents(read(), events);
    expect(conversation.messages[0]?.parts[0]?.text).toBe(text);
    expect(missed).toBe(gap);
  });

  it("leaves the conversation the same object when nothing in it changed", () => {
    const state = read();
    expect(reduceEvents(state, [delta("o1", "p", "x", "otra"), null]).conversation).toBe(state);
  });
});

describe("an answer to a request on its way", () => {
  const permission = (id: string) => ({ id, sessionID: "s", permission: "bash", patterns: ["ls"], always: [] });
  const question = (id: string) => ({ id, sessionID: "s", questions: [{ question: "¿Color?", options: [{ label: "Rojo" }] }] });

  it("takes the request off the screen and puts it back last when refused, the other requests staying", () => {
    const state = fromSnapshot("s", snapshot({ permissions: [permission("per1"), permission("per2")] as never, questions: [question("q1")] as never }));
    const sent = withoutRequest(state, "permissions", state.permissions[0]!);
    expect(sent.permissions.map((r) => r.id)).toEqual(["per2"]);
    expect(sent.questions).toBe(state.questions);
    expect(withRequestBack(sent, "permissions", state.permissions[0]!).permissions.map((r) => r.id)).toEqual(["per2", "per1"]);
    // Asked again by the live link while the answer was on its way: shown once.
    expect(withRequestBack(state, "questions", state.questions[0]!).questions.map((r) => r.id)).toEqual(["q1"]);
    expect(withoutRequest(state, "questions", state.questions[0]!).questions).toEqual([]);
  });
});

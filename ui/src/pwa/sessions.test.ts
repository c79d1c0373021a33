import { describe, expect, it } from "vitest";

import { EMPTY_SESSIONS, fromSnapshot, projectRows, reduceEvent, type SessionsState } from "./sessions";

const DIR = "/home/ana/web";
const session = (id: string, updated: number, extra: Record<string, unknown> = {}) =>
  ({ id, title: `t-${id}`, directory: DIR, time: { created: 1, updated }, ...extra });
const ev = (type: string, properties: unknown) => ({ directory: DIR, type, properties });

function apply(state: SessionsState, ...events: unknown[]): SessionsState {
  return events.reduce<SessionsState>((s, e) => reduceEvent(s, e), state);
}

const states = (state: SessionsState) => projectRows(state, DIR).map((r) => [r.session.id, r.state, r.error]);

describe("the session list kept from events", () => {
  it("walks a session through working, waiting, failing and done", () => {
    let s = apply(EMPTY_SESSIONS, ev("session.created", { info: session("a", 10) }));
    expect(states(s)).toEqual([["a", "done", null]]);
    s = apply(s, ev("session.status", { sessionID: "a", status: { type: "busy" } }));
    expect(states(s)).toEqual([["a", "busy", null]]);
    s = apply(s, ev("permission.asked", { id: "per_1", sessionID: "a", permission: "bash", patterns: [] }));
    expect(states(s)).toEqual([["a", "waiting", null]]);
    s = apply(s, ev("permission.replied", { sessionID: "a", requestID: "per_1", reply: "once" }));
    expect(states(s)).toEqual([["a", "busy", null]]);
    s = apply(s, ev("session.error", { sessionID: "a", error: { name: "APIError", data: { message: "sin saldo" } } }),
      ev("session.idle", { sessionID: "a" }));
    expect(states(s)).toEqual([["a", "failed", "sin saldo"]]);
    // The next working period clears the failure.
    s = apply(s, ev("session.status", { sessionID: "a", status: { type: "busy" } }), ev("session.status", { sessionID: "a", status: { type: "idle" } }));
    expect(states(s)).toEqual([["a", "done", null]]);
  });

  it("reads failures as the PC does: a stop by the user is none, a nameless one is 'error desconocido'", () => {
    const cases: Array<[unknown, string | null]> = [
      [{ name: "MessageAbortedError", data: { message: "aborted" } }, null],
      [{ name: "ProviderAuthError" }, "ProviderAuthError"],
      [{ data: {} }, "error desconocido"],
    ];
    for (const [error, text] of cases) {
      const s = apply(EMPTY_SESSIONS, ev("session.created", { info: session("a", 1) }), ev("session.error", { sessionID: "a", error }));
      expect(projectRows(s, DIR)[0]?.error).toBe(text);
    }
  });

  it("shows a child's question and work on its root, and lists roots only", () => {
    const s = apply(EMPTY_SESSIONS,
      ev("session.created", { info: session("root", 5) }),
      ev("session.created", { info: session("child", 6, { parentID: "root" }) }),
      ev("question.asked", { id: "que_1", sessionID: "child", questions: [{ question: "¿Sigo?" }] }));
    expect(states(s)).toEqual([["root", "waiting", null]]);
    const answered = apply(s, ev("question.rejected", { sessionID: "child", requestID: "que_1" }), ev("session.status", { sessionID: "child", status: { type: "busy" } }));
    expect(states(answered)).toEqual([["root", "busy", null]]);
  });

  it("hides the program's own sessions, sorts by last change and forgets deleted ones", () => {
    let s = apply(EMPTY_SESSIONS,
      ev("session.created", { info: session("old", 1) }),
      ev("session.created", { info: session("new", 9) }),
      ev("session.created", { info: session("aux", 20, { title: "pellmorane·resumen" }) }));
    expect(states(s).map(([id]) => id)).toEqual(["new", "old"]);
    s = apply(s, ev("session.updated", { info: session("old", 30) }));
    expect(states(s).map(([id]) => id)).toEqual(["old", "new"]);
    s = apply(s, ev("permission.asked", { id: "per_9", sessionID: "new" }), ev("session.deleted", { info: { id: "new" } }));
    expect(states(s).map(([id]) => id)).toEqual(["old"]);
    expect(s.asks).toEqual({});
  });

  it("takes the event's folder for a session without one, and ignores what it can't read", () => {
    const s = apply(EMPTY_SESSIONS, { type: "session.created", directory: DIR, properties: { info: { id: "x", title: "x", time: { updated: 1 } } } });
    expect(states(s)).toEqual([["x", "done", null]]);
    for (const junk of [null, "text", { type: 3 }, ev("session.status", {}), ev("session.created", { info: "no" }), ev("message.part.delta", { sessionID: "x" })])
      expect(reduceEvent(s, junk)).toBe(s);
  });
});

describe("a full read", () => {
  it("builds the picture from opencode's lists and the PC's recorded failures", () => {
    const s = fromSnapshot([{
      directory: DIR,
      sessions: [session("a", 3), session("b", 2), { id: "c", title: "c", time: { created: 1, updated: 1 } } as never],
      statuses: { a: { type: "busy" }, b: { type: "idle" } },
      permissions: [{ id: "per_1", sessionID: "b", permission: "edit", patterns: [], always: [] }],
      questions: [],
    }], { c: "se cayó" });
    expect(states(s)).toEqual([["a", "busy", null], ["b", "waiting", null], ["c", "failed", "se cayó"]]);
  });
});

import { describe, expect, it } from "vitest";
import { createStore } from "zustand/vanilla";

import { ApiError } from "../api";
import { emptyConversation, type Conversation } from "./conversation";
import { commandOutcome, createFollowWaits, until } from "./waits";

const tick = () => new Promise((r) => setTimeout(r, 0));

function session() {
  const store = createStore<{ conversation: Conversation }>(() => ({ conversation: emptyConversation("s1") }));
  const change = (over: Partial<Conversation>) => store.setState({ conversation: { ...store.getState().conversation, ...over } });
  return { store, works: () => change({ status: { type: "busy" } }), fails: (failure: string) => change({ failure }) };
}

/** How a promise settled. */
const outcome = (promise: Promise<unknown>): Promise<string> =>
  promise.then((value) => `done: ${String(value)}`, (error: Error) => `failed: ${error.message}`);

/** Where a promise stands once everything already due ran: still waiting, or how it settled. */
const standing = (promise: Promise<unknown>): Promise<string> => Promise.race([outcome(promise), tick().then(() => "waiting")]);

describe("waiting for the session to reach a state", () => {
  it("holds at once, when the state comes, and not after the limit or a cancel", async () => {
    const s = session();
    s.works();
    expect(await outcome(until(s.store, (st) => st.conversation.status !== null).promise)).toBe("done: true");

    const failing = until(s.store, (st) => st.conversation.failure !== null);
    expect(await standing(failing.promise)).toBe("waiting");
    s.fails("sin saldo");
    expect(await outcome(failing.promise)).toBe("done: true");

    expect(await outcome(until(s.store, () => false, 0).promise)).toBe("done: false");
    const cancelled = until(s.store, () => false);
    cancelled.cancel();
    expect(await outcome(cancelled.promise)).toBe("done: false");
  });
});

describe("a command's outcome", () => {
  const refused = () => Promise.reject(new ApiError("Unexpected server error. Check server logs for details.", 500));

  it.each([
    ["answered: done", (_: ReturnType<typeof session>) => Promise.resolve({ info: { id: "a1" } }), 1000, "done: undefined"],
    ["its run began while the answer waits for the end: done", (s: ReturnType<typeof session>) => (s.works(), new Promise(() => {})), 1000, "done: undefined"],
    ["refused with the reason in the session's error", (s: ReturnType<typeof session>) => (s.fails('Agent not found: "nadie".'), refused()), 1000, 'failed: Agent not found: "nadie".'],
    ["refused and no reason came in time: the answer's own text", (_: ReturnType<typeof session>) => refused(), 0, "failed: Unexpected server error. Check server logs for details."],
  ])("%s", async (_, answer, reasonWaitMs, expected) => {
    const s = session();
    expect(await outcome(commandOutcome(s.store, answer(s), reasonWaitMs))).toBe(expected);
  });

  it("an answer failing after the run began is the conversation's to show", async () => {
    const s = session();
    let cut!: () => void;
    const answer = new Promise((_, reject) => (cut = () => reject(new ApiError("cortado", 502))));
    const running = commandOutcome(s.store, answer, 1000);
    s.works();
    expect(await outcome(running)).toBe("done: undefined");
    cut();
    await tick();
  });

  it("a refusal whose reason comes after the answer still fails with the reason", async () => {
    const s = session();
    const refusal = commandOutcome(s.store, refused(), 60_000);
    expect(await standing(refusal)).toBe("waiting");
    s.fails("Model not found: openai/nada.");
    expect(await outcome(refusal)).toBe("failed: Model not found: openai/nada.");
  });
});

describe("a new session's first prompt waiting for the live link", () => {
  it("goes once the link follows the session and its read is done, not for another session's", async () => {
    const waits = createFollowWaits(60_000);
    const first = waits.wait("nueva");
    let endRead!: () => void;
    const reading = new Promise<void>((r) => (endRead = r));
    waits.followed(null, Promise.resolve());
    waits.followed("otra", Promise.resolve());
    expect(await standing(first)).toBe("waiting");
    waits.followed("nueva", reading);
    expect(await standing(first)).toBe("waiting");
    endRead();
    expect(await outcome(first)).toBe("done: undefined");
  });

  it.each([
    ["the link not coming back in time", 0, (_: ReturnType<typeof createFollowWaits>) => {}],
    ["the view closing", 60_000, (waits: ReturnType<typeof createFollowWaits>) => waits.release()],
  ])("goes anyway at %s", async (_, limitMs, then) => {
    const waits = createFollowWaits(limitMs);
    const first = waits.wait("nueva");
    then(waits);
    expect(await outcome(first)).toBe("done: undefined");
    // A link following it afterwards finds nothing waiting.
    waits.followed("nueva", Promise.resolve());
  });
});

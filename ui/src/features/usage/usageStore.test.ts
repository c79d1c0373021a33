import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SETTINGS } from "../../base/storageKeys";
import type { AccountUsage, GoUsage, ProviderSpend } from "../../bridge/accounts";
import { MemoryStorage } from "../../bridge/testing/memoryStorage";
import { createAgent } from "../agent";
import { FakeOpencode } from "../agent/testing/fakeOpencode";
import { createUsage, type UsageDeps } from "./usageStore";

const SPEND: ProviderSpend = { fiveHours: 1, week: 2, month: 3, oldestFiveHours: null, measuredAt: 1 };
const GO: GoUsage = { windows: [], measuredAt: 1 };
const CHATGPT: AccountUsage = { plan: "pro", windows: [], limitReached: false, measuredAt: 1 };

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("window", { localStorage: new MemoryStorage() });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function deferred<T>() {
  let resolve: (v: T) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function world(over: Partial<UsageDeps> = {}, stored?: unknown) {
  const agent = createAgent({
    opencode: new FakeOpencode().opencode, load: (_n, f) => f, save: () => {}, inDesktopApp: () => true, remoteSetPrefs: async () => {},
    showError: () => {}, showInfo: () => {}, now: () => Date.now(), pageHidden: () => false,
  });
  const counts = { spend: 0, go: 0, chatgpt: 0 };
  const prefs: unknown[] = [];
  const saved: Array<[string, unknown]> = [];
  let hidden = false;
  const usage = createUsage({
    inDesktopApp: () => true,
    providerUsage: async () => (counts.spend++, SPEND),
    goUsage: async () => (counts.go++, GO),
    chatgptUsage: async () => (counts.chatgpt++, CHATGPT),
    remoteSetPrefs: async (p) => void prefs.push(p),
    load: <T>(name: string, fallback: T) => (name === SETTINGS.usageGoLimits.name && stored !== undefined ? (stored as T) : fallback),
    save: (name, value) => void saved.push([name, value]),
    agent: { store: agent.store, onSessionDone: agent.onSessionDone },
    pageHidden: () => hidden,
    periodMs: 60_000,
    ...over,
  });
  return { agent, usage, counts, prefs, saved, get: usage.store.getState, hide: (h: boolean) => void (hidden = h) };
}

describe("reading usage", () => {
  it("each read is single-flight, and a failure keeps the last record", async () => {
    const answers: Array<ReturnType<typeof deferred<GoUsage>>> = [];
    const w = world({ goUsage: () => {
      const d = deferred<GoUsage>();
      answers.push(d);
      return d.promise;
    } });
    const a = w.usage.refreshGoUsage();
    const b = w.usage.refreshGoUsage();
    expect(a).toBe(b);
    expect(answers).toHaveLength(1);
    answers[0]!.resolve(GO);
    await a;
    expect(w.get()).toMatchObject({ go: GO, goError: null });
    const c = w.usage.refreshGoUsage();
    expect(answers).toHaveLength(2);
    answers[1]!.reject(new Error("HTTP 500"));
    await c;
    expect(w.get()).toMatchObject({ go: GO, goError: "HTTP 500" });
  });

  it.each([
    ["spend", "refreshSpend", "providerUsage"],
    ["ChatGPT", "refreshChatGptUsage", "chatgptUsage"],
  ] as const)("%s is single-flight too", async (_, refresh, dep) => {
    const d = deferred<never>();
    let calls = 0;
    const w = world({ [dep]: () => (calls++, d.promise) });
    const first = w.usage[refresh]();
    expect(w.usage[refresh]()).toBe(first);
    expect(calls).toBe(1);
    d.reject(new Error("no"));
    await first;
    expect(w.get()[refresh === "refreshSpend" ? "error" : "chatgptError"]).toBe("no");
  });

  it("outside the desktop app nothing is read and polling doesn't start", async () => {
    const w = world({ inDesktopApp: () => false });
    await w.usage.refreshAll();
    w.usage.startUsagePolling();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(w.counts).toEqual({ spend: 0, go: 0, chatgpt: 0 });
    expect(w.prefs).toEqual([]);
  });
});

describe("polling", () => {
  it("reads at once, every period unless hidden, on every finished session, and ChatGPT when the chat moves to it", async () => {
    const w = world();
    const stop = w.usage.startUsagePolling();
    expect(w.usage.startUsagePolling()).toBe(stop);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.counts).toEqual({ spend: 1, go: 1, chatgpt: 0 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(w.counts).toEqual({ spend: 2, go: 2, chatgpt: 0 });
    w.hide(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(w.counts.go).toBe(2);
    // A finished session still reads while hidden.
    w.agent.handleEvent({ type: "session.status", properties: { sessionID: "s1", status: { type: "busy" } } });
    w.agent.handleEvent({ type: "session.status", properties: { sessionID: "s1", status: { type: "idle" } } });
    await vi.advanceTimersByTimeAsync(20);
    expect(w.counts.go).toBe(3);
    w.agent.setModel({ providerID: "openai", modelID: "gpt" });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.counts.chatgpt).toBe(1);
    w.agent.setModel({ providerID: "openai", modelID: "other" });
    w.hide(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(w.counts).toEqual({ spend: 4, go: 4, chatgpt: 2 });
    stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(w.counts.go).toBe(4);
  });
});

describe("the caps", () => {
  it("start from the stored object over the defaults, go to the phone, and are stored on change", () => {
    const w = world({}, { week: 45, month: "x" });
    expect(w.get().limits).toEqual({ fiveHours: 12, week: 45, month: 60 });
    expect(w.prefs).toEqual([{ usageLimits: { fiveHours: 12, week: 45, month: 60 } }]);
    w.usage.setLimits({ fiveHours: 1, week: 2, month: 3 });
    expect(w.saved).toEqual([[SETTINGS.usageGoLimits.name, { fiveHours: 1, week: 2, month: 3 }]]);
    expect(w.prefs.at(-1)).toEqual({ usageLimits: { fiveHours: 1, week: 2, month: 3 } });
  });

  it("a failed mirror to the phone is ignored", async () => {
    const w = world({ remoteSetPrefs: async () => Promise.reject(new Error("sin relay")) });
    w.usage.setLimits({ fiveHours: 1, week: 2, month: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.get().limits.week).toBe(2);
  });
});

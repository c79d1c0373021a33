import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";

import { followWaits, untilState } from "./waits";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("waiting for the store", () => {
  it.each<[string, number, (set: (n: number) => void, cancel: () => void) => void, boolean]>([
    ["already true: at once", 3, () => {}, true],
    ["becomes true before the limit", 0, (set) => set(3), true],
    ["the limit passes first", 0, () => vi.advanceTimersByTime(1000), false],
    ["cancelled", 0, (_set, cancel) => cancel(), false],
  ])("%s", async (_, start, then, result) => {
    const store = createStore(() => ({ n: start }));
    const wait = untilState(store, (s) => s.n >= 3, 1000);
    then((n) => store.setState({ n }), wait.cancel);
    await expect(wait.promise).resolves.toBe(result);
  });
});

describe("waiting for the live link to follow a new session", () => {
  it("ends with the read after a resync that follows it, not with another session's", async () => {
    const waits = followWaits(20_000);
    const ended: string[] = [];
    void waits.until("s1").then(() => ended.push("s1"));
    void waits.until("s2").then(() => ended.push("s2"));
    let read = () => {};
    waits.release("s1", new Promise<void>((resolve) => (read = resolve)));
    await vi.advanceTimersByTimeAsync(0);
    expect(ended).toEqual([]);
    read();
    await vi.advanceTimersByTimeAsync(0);
    expect(ended).toEqual(["s1"]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(ended).toEqual(["s1", "s2"]);
  });

  it("ends every waiter when the screen stops", async () => {
    const waits = followWaits(20_000);
    const ended: string[] = [];
    void waits.until("s1").then(() => ended.push("s1"));
    waits.releaseAll();
    await vi.advanceTimersByTimeAsync(0);
    expect(ended).toEqual(["s1"]);
  });
});

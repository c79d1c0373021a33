import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { debounce } from "./debounce";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

type Step = ["call", string] | ["wait", number] | ["flush"] | ["cancel"];

it("runs once with the latest arguments after the delay, and flush/cancel act on a pending run only", () => {
  const cases: Array<{ name: string; steps: Step[]; runs: string[][] }> = [
    { name: "one call runs after the delay", steps: [["call", "a"], ["wait", 99]], runs: [] },
    { name: "at the delay", steps: [["call", "a"], ["wait", 100]], runs: [["a"]] },
    {
      name: "each call restarts the timer",
      steps: [["call", "a"], ["wait", 60], ["call", "b"], ["wait", 60], ["call", "c"], ["wait", 99]],
      runs: [],
    },
    { name: "latest arguments win", steps: [["call", "a"], ["wait", 60], ["call", "b"], ["wait", 100]], runs: [["b"]] },
    { name: "flush runs a pending action now", steps: [["call", "a"], ["flush"], ["wait", 500]], runs: [["a"]] },
    { name: "flushed twice in a row runs once", steps: [["call", "a"], ["flush"], ["flush"]], runs: [["a"]] },
    { name: "flush with nothing pending", steps: [["flush"], ["wait", 500]], runs: [] },
    { name: "flush after the run", steps: [["call", "a"], ["wait", 100], ["flush"]], runs: [["a"]] },
    { name: "cancel drops the pending run", steps: [["call", "a"], ["cancel"], ["wait", 500], ["flush"]], runs: [] },
    { name: "works again after cancel", steps: [["call", "a"], ["cancel"], ["call", "b"], ["wait", 100]], runs: [["b"]] },
    {
      name: "separate bursts run separately",
      steps: [["call", "a"], ["wait", 100], ["call", "b"], ["wait", 100]],
      runs: [["a"], ["b"]],
    },
  ];
  for (const c of cases) {
    const runs: string[][] = [];
    const debounced = debounce((...args: string[]) => runs.push(args), 100);
    for (const step of c.steps) {
      if (step[0] === "call") debounced(step[1]);
      else if (step[0] === "wait") vi.advanceTimersByTime(step[1]);
      else if (step[0] === "flush") debounced.flush();
      else debounced.cancel();
    }
    expect(runs, c.name).toEqual(c.runs);
    debounced.cancel();
    expect(vi.getTimerCount(), `${c.name}: timers left`).toBe(0);
  }
});

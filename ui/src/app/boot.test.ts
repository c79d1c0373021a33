import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { BOOT_HOOKS, FILE_INDEX_DELAY_MS, createBoot } from "./boot";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function world(root: string | null, desktop = true) {
  const log: string[] = [];
  let finish: () => void = () => {};
  const boot = createBoot({
    applyZoom: () => log.push("zoom"),
    loadProject: () => {
      log.push("lookup");
      return new Promise<void>((resolve) => (finish = () => { log.push("lookup done"); resolve(); }));
    },
    root: () => root,
    inDesktopApp: () => desktop,
    setTimeout: (run, ms) => setTimeout(run, ms),
    report: (hook, failure) => log.push(`failed ${hook}: ${String(failure)}`),
  });
  for (const hook of BOOT_HOOKS) boot.onBoot(hook, (c) => void log.push(`${hook}${c.root ? ` ${c.root}` : ""}`));
  return { boot, log, finish: () => finish() };
}

it("runs the hooks in order, the window hook before the lookup ends, the file index 1500 ms later", async () => {
  const w = world("/p");
  const first = w.boot.boot();
  expect(w.boot.boot()).toBe(first);
  await vi.advanceTimersByTimeAsync(0);
  expect(w.log).toEqual(["commands", "zoom", "processLog", "attention", "lookup", "window"]);
  w.finish();
  await first;
  expect(w.log.slice(6)).toEqual(["lookup done", "agent /p", "usage /p", "routines /p", "tabs /p", "repos /p", "explorer /p", "watcher /p", "terminals /p"]);
  await vi.advanceTimersByTimeAsync(FILE_INDEX_DELAY_MS - 1);
  expect(w.log.at(-1)).toBe("terminals /p");
  await vi.advanceTimersByTimeAsync(1);
  expect(w.log.at(-1)).toBe("fileIndex /p");
  expect(w.log.filter((l) => l === "commands")).toHaveLength(1);
});

it("without a project stops after the agent, usage and routines; outside the program skips the window hook", async () => {
  const w = world(null, false);
  const done = w.boot.boot();
  await vi.advanceTimersByTimeAsync(0);
  w.finish();
  await done;
  await vi.advanceTimersByTimeAsync(FILE_INDEX_DELAY_MS * 2);
  expect(w.log).toEqual(["commands", "zoom", "processLog", "attention", "lookup", "lookup done", "agent", "usage", "routines"]);
});

it("reports a failing hook and goes on", async () => {
  const w = world("/p");
  w.boot.onBoot("agent", () => {
    throw new Error("sin modelos");
  });
  const done = w.boot.boot();
  await vi.advanceTimersByTimeAsync(0);
  w.finish();
  await done;
  expect(w.log).toContain("failed agent: Error: sin modelos");
  expect(w.log).toContain("terminals /p");
});

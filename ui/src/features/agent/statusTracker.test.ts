import { describe, expect, it } from "vitest";

import { statusMapChanges } from "./statusTracker";
import type { SessionStatus } from "../../common/agent/types";

type Known = Array<[string, SessionStatus["type"]]>;

describe("a full status map against what was known", () => {
  it.each<[string, unknown, Known, Array<[string, string]>]>([
    ["a session starts running", { a: { type: "busy" } }, [], [["a", "busy"]]],
    ["a running session keeps running: nothing", { a: { type: "busy" } }, [["a", "busy"]], []],
    ["an idle session never seen running: nothing", { a: { type: "idle" } }, [], []],
    ["a running session listed idle is done", { a: { type: "idle" } }, [["a", "busy"]], [["a", "idle"]]],
    ["a running session no longer listed became idle", {}, [["a", "busy"], ["b", "idle"]], [["a", "idle"]]],
    ["a retrying session moves to busy", { a: { type: "busy" } }, [["a", "retry"]], [["a", "busy"]]],
    ["entries without a type are left out, and the running one then ends", { a: { kind: "busy" }, b: 3 }, [["a", "busy"]], [["a", "idle"]]],
    ["an answer that is no map ends every running session", null, [["a", "busy"], ["c", "retry"]], [["a", "idle"], ["c", "idle"]]],
  ])("%s", (_, map, known, changes) => {
    expect(statusMapChanges(map, new Map(known)).map(([id, s]) => [id, s.type])).toEqual(changes);
  });
});

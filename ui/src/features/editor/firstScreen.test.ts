import { afterEach, describe, expect, it, vi } from "vitest";

import { EDITOR_SHOWN_MARK, FIRST_SCREEN_COLUMNS, FIRST_SCREEN_LINES, dropFirstScreen, firstScreenDrawn, firstScreenLines, firstScreens, markShown, setFirstScreen } from "./firstScreen";

afterEach(() => vi.restoreAllMocks());

describe("firstScreenLines", () => {
  const many = Array.from({ length: FIRST_SCREEN_LINES + 50 }, (_, i) => `line ${i}`).join("\n");
  const cases: Array<[string, string, string[]]> = [
    ["lines of a text", "a\nb\n\nc", ["a", "b", "", "c"]],
    ["CRLF line ends", "a\r\nb\r\n", ["a", "b"]],
    ["a last line cut short", "a\nbc", ["a", "bc"]],
    ["a line wider than any window", `${"x".repeat(FIRST_SCREEN_COLUMNS + 10)}\nz`, ["x".repeat(FIRST_SCREEN_COLUMNS), "z"]],
    ["no more lines than a screen", many, many.split("\n").slice(0, FIRST_SCREEN_LINES)],
  ];
  it.each(cases)("%s", (_name, head, expected) => {
    expect(firstScreenLines(head)).toEqual(expected);
  });
});

describe("the first frame's mark", () => {
  // Each step: who draws which file, and whether the page's mark is set anew.
  const steps: Array<[string, string, boolean, boolean]> = [
    ["a's first screen", "a", true, true],
    ["a's editor after its first screen", "a", false, false],
    ["b's editor, no first screen", "b", false, true],
    ["c's first screen", "c", true, true],
    ["a's editor again, after c's first screen", "a", false, true],
  ];
  it("is set by a file's first frame only", () => {
    const mark = vi.spyOn(performance, "mark");
    for (const [name, key, firstScreen, marked] of steps) {
      mark.mockClear();
      markShown(key, { firstScreen });
      expect(mark.mock.calls.map((c) => c[0]), name).toEqual(marked ? [EDITOR_SHOWN_MARK] : []);
    }
  });

  it("waits for a file's first screen to be drawn or dropped", async () => {
    const order: string[] = [];
    const drawn = firstScreenDrawn("d").then(() => order.push("d drawn"));
    const dropped = firstScreenDrawn("e").then(() => order.push("e dropped"));
    setFirstScreen("e", "uno\ndos");
    expect(firstScreens.getState().e).toEqual(["uno", "dos"]);
    await Promise.resolve();
    expect(order).toEqual([]);
    dropFirstScreen("e");
    await dropped;
    expect(firstScreens.getState().e).toBeUndefined();
    markShown("d", { firstScreen: true });
    await drawn;
    expect(order).toEqual(["e dropped", "d drawn"]);
  });
});

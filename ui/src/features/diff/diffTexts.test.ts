import { Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";

import { textsArrived, type TextsStep } from "./diffTexts";

describe("new texts for the diff editor", () => {
  const shown = { shownOld: "a\nb", shownNew: Text.of(["a", "B"]) };
  it.each<[string, string, string, boolean, TextsStep]>([
    ["the texts shown change nothing", "a\nb", "a\nB", false, "same"],
    ["the texts shown, over edits that now match them, change nothing", "a\nb", "a\nB", true, "same"],
    ["a new right side rebuilds the view", "a\nb", "a\nC", false, "rebuild"],
    ["a new left side rebuilds the view", "x\nb", "a\nB", false, "rebuild"],
    ["with unsaved edits, new texts wait behind the banner", "a\nb", "a\nC", true, "wait"],
  ])("%s", (_, oldText, newText, dirty, step) => {
    expect(textsArrived({ ...shown, oldText, newText, dirty })).toBe(step);
  });
});

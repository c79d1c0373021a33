// What new texts for the diff editor do: the ones shown change nothing (and side b counts as saved);
// others wait behind the conflict banner while side b has unsaved edits, and rebuild the view otherwise.
import { Text } from "@codemirror/state";

export type TextsStep = "same" | "wait" | "rebuild";

export interface ArrivedTexts {
  shownOld: string;
  shownNew: Text;
  oldText: string;
  newText: string;
  dirty: boolean;
}

export function textsArrived({ shownOld, shownNew, oldText, newText, dirty }: ArrivedTexts): TextsStep {
  if (shownOld === oldText && shownNew.eq(Text.of(newText.split("\n")))) return "same";
  return dirty ? "wait" : "rebuild";
}

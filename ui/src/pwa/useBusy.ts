// The busy flag every action button of the phone app wears, with the failure shown as a note.
import { useCallback, useState } from "react";

import { errorText } from "../base/errors";
import type { Note } from "./widgets";

/** What a new action does to the note already shown: keep it until the action says otherwise, or clear it. */
export type NoteOnStart = "keep-note" | "clear-note";

/**
 * `run(work)` marks the screen busy until `work` settles and shows its failure as an error note; it never
 * rejects. `run` stays the same function while `onNote` does, so it may sit in an effect's dependencies.
 */
export function useBusy(
  onNote: (note: Note | null) => void,
  onStart: NoteOnStart = "keep-note",
): [busy: boolean, run: (work: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (work: () => Promise<void>) => {
      setBusy(true);
      if (onStart === "clear-note") onNote(null);
      try {
        await work();
      } catch (error) {
        onNote({ tone: "error", text: errorText(error) });
      } finally {
        setBusy(false);
      }
    },
    [onNote, onStart],
  );
  return [busy, run];
}

// Saving a reviewed text file: a created file rejected whole goes to the trash; any other text is written
// in the file's own line breaks and mark, after asking when the file changed on disk since the review read it.
import { visibleName } from "../../base/fileName";
import { baseName } from "../../base/path";
import type { RebuiltState, ReviewFile } from "../../base/review";
import { writeLineBreaks } from "../../base/textFile";
import type { FileStat } from "../../bridge/fs";
import { REVIEW_TEXTS } from "./texts";

export interface SaveDeps {
  stat(abs: string): Promise<FileStat>;
  writeFile(abs: string, content: string, bom: boolean): Promise<number>;
  deleteFiles(paths: string[]): Promise<void>;
  confirm(title: string, message: string, button: string, danger: boolean): Promise<boolean>;
  reloadBuffer(abs: string): Promise<void>;
  success(title: string): void;
  failure(title: string, detail: string): void;
  errorText(failure: unknown): string;
}

export type SaveOutcome =
  | { kind: "saved"; mtime: number }
  | { kind: "deleted" }
  /** The user kept things as they are. */
  | { kind: "kept" }
  /** The file changed on disk and the user would not overwrite it: the review must be rebuilt. */
  | { kind: "stale" }
  | { kind: "failed" };

export async function saveReviewFile(deps: SaveDeps, file: ReviewFile, state: Pick<RebuiltState, "before" | "eol" | "bom" | "mtime">, text: string): Promise<SaveOutcome> {
  try {
    if (text === "" && state.before === "" && file.firstStatus === "added") {
      if (!(await deps.confirm(REVIEW_TEXTS.deleteTitle, REVIEW_TEXTS.deleteMessage(file.rel), REVIEW_TEXTS.deleteButton, true))) return { kind: "kept" };
      await deps.deleteFiles([file.abs]);
      return { kind: "deleted" };
    }
    const disk = await deps.stat(file.abs);
    const now = disk.exists ? disk.mtime : null;
    if (now !== state.mtime && !(await deps.confirm(REVIEW_TEXTS.changedTitle, REVIEW_TEXTS.changedMessage(file.rel), REVIEW_TEXTS.changedButton, true))) {
      return { kind: "stale" };
    }
    const mtime = await deps.writeFile(file.abs, writeLineBreaks(text, state.eol), state.bom);
    await deps.reloadBuffer(file.abs);
    deps.success(REVIEW_TEXTS.saved(visibleName(baseName(file.rel))));
    return { kind: "saved", mtime };
  } catch (failure) {
    deps.failure(REVIEW_TEXTS.saveFailed, deps.errorText(failure));
    return { kind: "failed" };
  }
}

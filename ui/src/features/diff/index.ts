// The diff feature: the read-only patch table the chat and the pull request views show, the picture
// diff and the versions diffs compare.
import "./diffEditor.css";

export { DEFAULT_ROW_LIMIT, DIFF_TEXTS, DiffTable, type DiffTableProps } from "./DiffTable";
export { ImageDiff, missingAfter, missingBefore, type ImageDiffProps } from "./ImageDiff";
export { diskPicture, gitPicture, gitText } from "./sources";
export { CommitFileTab, commitFileLabels, DiffTab, NO_AFTER, NO_BEFORE } from "./DiffTabs";
export { formOf, hunkLines, hunkPatch, type Hunk, type SideForm } from "./hunks";

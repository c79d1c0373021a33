// The diff feature: the read-only patch table the chat and the pull request views show.
export { DEFAULT_ROW_LIMIT, DIFF_TEXTS, DiffTable, type DiffTableProps } from "./DiffTable";

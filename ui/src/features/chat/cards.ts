// The dock of a session pane: retry banner, question and permission cards, plan, changes bar, context
// banner; one file each.
export { ChangesBar } from "./ChangesBar";
export { ContextBanner, compactWithToast } from "./ContextBanner";
export { PERMISSION_DIFF_ROWS, PermissionCard } from "./PermissionCard";
export { PERMISSION_KINDS, permissionHead } from "../../common/chat/permissionKinds";
export { QuestionCard } from "./QuestionCard";
export { RetryBanner } from "./RetryBanner";
export { TODO_ICONS, TodoPlan } from "./TodoPlan";

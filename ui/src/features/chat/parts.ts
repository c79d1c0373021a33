// The views of a message's parts, one file each.
export { PartList } from "./PartList";
export { PartView } from "./PartView";
export { PathButton } from "./PathButton";
export { ReasoningBlock } from "./ReasoningBlock";
export { StepsGroup } from "./StepsGroup";
export { ToolCard } from "./ToolCard";
export { shownPath } from "./partPaths";

// The history of a repository: the graph tab, the commit page and their lane drawing.
import "./history.css";

export { CommitPage, explainDraft, filesTitle, statusTag } from "./CommitPage";
export { GRAPH_SHOWN_MARK, GraphTab, matchesFilter } from "./GraphTab";
export { assignLanes, canLoadMore, graphWidth, PAGE_SIZE, type GraphRow } from "./lanes";

// Editor tabs and groups, text buffers, and the CodeMirror file editor.
import "./editor.css";

export { EditorArea, tabViews, dragWeights, type EditorAreaProps } from "./EditorArea";
export { ConflictBanner, CONFLICT_TEXT } from "./ConflictBanner";
export { TabBar, type TabBarHooks } from "./TabBar";
export { buffers, tabs, editorState, activeEditor, setActiveEditor, setSaveHandler, saveHandler, addToChat, openCommitFromBlame } from "./instance";
export type { Buffer, BufferApi, BufferDeps, Cursor } from "./bufferStore";
// The lazily loaded CodeMirror half; the diff editors build each side with its `diffEditorExtensions`
// and load languages with its `languageFor`.
export { editorCore, loadEditorCore } from "./loadCore";
export { createTabStore, type Group, type OpenOptions, type Tab, type TabApi, type TabDeps } from "./tabStore";
export { tabId, tabTitle, fileInput, type TabInput, type TabKind } from "./tabs";
export { connectChat, sendToChat, type ChatLink, type ContextItem } from "./chatLink";
export { PATH_DRAG_TYPE } from "./drag";
export { EDITOR_PHRASES } from "./phrases";
export type { DiffEditorOptions, ReviewFinding } from "./extensions";

// Editor tabs and groups, text buffers, and the CodeMirror file editor.
import "./editor.css";

export { EditorArea, tabViews, dragWeights, type EditorAreaProps } from "./EditorArea";
export { FileEditor, BINARY_TEXT, CONFLICT_TEXT } from "./FileEditor";
export { TabBar, type TabBarHooks } from "./TabBar";
export { buffers, tabs, editorState, activeEditor, setActiveEditor, setSaveHandler, saveHandler, addToChat, openCommitFromBlame } from "./instances";
export { createBufferStore, BinaryFileError, BINARY_FILE, FLASH_MS, type Buffer, type BufferApi, type BufferDeps, type Cursor } from "./bufferStore";
export { createTabStore, type Group, type OpenOptions, type Tab, type TabApi, type TabDeps } from "./tabStore";
export { tabId, tabTitle, fileInput, type TabInput, type TabKind } from "./tabs";
export { connectChat, sendToChat, type ChatLink, type ContextItem } from "./chatLink";
export { PATH_DRAG_TYPE } from "./drag";
export {
  editorExtensions, goToPosition, languageFor, positionRange, selectionContext, setBlameEnabled, wrapSlot, lineWrap,
  reviewDiagnostics, PLAIN_TEXT, type ReviewFinding,
} from "./extensions";

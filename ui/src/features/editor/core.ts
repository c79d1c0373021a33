// What the code editor needs of CodeMirror, loaded with the first file editor rather than at start.
export { createBufferStore } from "./bufferStore";
export { FileEditor } from "./FileEditor";
export { diffEditorExtensions, editorExtensions, revertChunkControl, fileExtras, goToPosition, languageFor, lineWrap, reviewDiagnostics, selectionContext, setBlameEnabled, wrapSlot } from "./extensions";

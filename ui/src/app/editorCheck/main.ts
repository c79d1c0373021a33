// A bare CodeMirror view with the same language support, the peer of the workbench's file editor in
// the editor benchmark: `window.openDoc` shows a text and marks the first frame after it.
import { LanguageDescription } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { EditorView, lineNumbers } from "@codemirror/view";

declare global {
  interface Window {
    openDoc?: (text: string) => Promise<void>;
  }
}

const DOC_SHOWN_MARK = "editor-check:doc-shown";
let view: EditorView | null = null;
const typescript = LanguageDescription.matchFilename(languages, "a.ts")!.load();

window.openDoc = async (text) => {
  const support = await typescript;
  performance.mark("editor-check:open");
  view?.destroy();
  view = new EditorView({ doc: text, extensions: [lineNumbers(), support], parent: document.getElementById("root")! });
  view.focus();
  requestAnimationFrame(() => performance.mark(DOC_SHOWN_MARK));
};
document.title = "editor-check ready";

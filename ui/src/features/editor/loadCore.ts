// The editor's CodeMirror half, fetched once when a file editor is first needed.
type Core = typeof import("./core");

let loading: Promise<Core> | null = null;
let loaded: Core | null = null;

export function loadEditorCore(): Promise<Core> {
  loading ??= import("./core").then((core) => (loaded = core));
  return loading;
}

/** The loaded half, or null before any file editor was needed (then no editor view exists either). */
export const editorCore = (): Core | null => loaded;

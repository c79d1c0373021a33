// The quick input of the page and the project's quick-open file index.
import "./quickInput.css";

import { createFileIndex } from "./fileIndex";
import { createQuickInput } from "./quickInputStore";

export { QuickInput, type QuickInputSources } from "./QuickInput";
export { createQuickInput, type InputOptions, type PickOptions, type QuickInputApi } from "./quickInputStore";
export { createFileIndex, FILE_INDEX_QUIET_MS, type FileIndexState } from "./fileIndex";
export { modeOf, type Mode, type PickItem, type Row } from "./modes";

let indexRoot: () => string | null = () => null;
let listFiles: (root: string) => Promise<string[]> = async () => [];

export const fileIndex = createFileIndex((root) => listFiles(root));
export const { ensureFileIndex, invalidateFileIndex } = fileIndex;

// Every opening without a request, with a project, makes sure the file index is there.
export const quickInput = createQuickInput(() => {
  const root = indexRoot();
  if (root) void ensureFileIndex(root);
});
export const { showQuickInput, hideQuickInput, quickPick, promptInput } = quickInput;

export function connectFileIndex(root: () => string | null, list: (root: string) => Promise<string[]>): void {
  indexRoot = root;
  listFiles = list;
}

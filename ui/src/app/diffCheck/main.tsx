// A page that shows one patch in the diff table, for the whole-program tests: they hand it a patch
// through `window.showDiff` and read the table from the DOM.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { DiffTable } from "../../features/diff";
import "../styles/index.css";

declare global {
  interface Window {
    showDiff?: (patch: string, options?: { split?: boolean; limit?: number }) => void;
  }
}

const root = createRoot(document.getElementById("root")!);

window.showDiff = (patch, options = {}) => {
  flushSync(() => root.render(<DiffTable patch={patch} split={options.split} limit={options.limit} />));
};
document.title = "diff-check ready";

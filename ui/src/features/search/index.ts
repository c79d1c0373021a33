// The project search view over the program's search and replace commands.
import "./search.css";

import { searchReplace, searchTextStream } from "../../bridge/search";
import { buffers } from "../editor";
import { projectStore } from "../project";
import { confirmAction, notify } from "../widgets";
import { createSearch } from "./searchStore";

export { SearchView, type SearchViewProps } from "./SearchView";
export {
  canReplace, createSearch, requestOf, summaryText, MAX_RESULTS, SEARCH_DELAY_MS,
  type SearchApi, type SearchDeps, type SearchForm, type SearchState, type Shown,
} from "./searchStore";

export const search = createSearch({
  search: searchTextStream,
  replace: searchReplace,
  root: () => projectStore.getState().root,
  confirm: (title, message, label) => confirmAction(title, message, label, true),
  toastSuccess: (title) => notify.success(title),
  toastError: (title, detail) => notify.error(title, detail),
  // An open file shows the new text flashing; one with unsaved edits gets the conflict banner.
  reloadBuffer: (path) => void buffers.reloadBuffer(path, { flash: true }),
});

export const searchStore = search.store;
export const { focusSearch } = search;

// The search view in the side bar and the command that opens it with the editor's selection.
import { joinPath } from "../base/path";
import type { SearchFile, SearchMatch } from "../bridge/search";
import { activeEditor, tabs } from "../features/editor";
import { layoutStore } from "../features/layout";
import { projectStore } from "../features/project";
import { focusSearch, search, SearchView } from "../features/search";
import { contributeActions, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

// A preview tab with the match selected; the columns are UTF-16 units, as the editor counts them.
function openMatch(file: SearchFile, match: SearchMatch): void {
  const root = projectStore.getState().root;
  if (!root) return;
  tabs.openFile(joinPath(root, file.path), {
    preview: true, line: match.line, column: match.col + 1, endLine: match.line, endColumn: match.colEnd + 1,
  });
}

function SearchPane() {
  return <SearchView api={search} openMatch={openMatch} />;
}

// The active editor's selection when it is one non-empty line.
function selectedLine(): string | undefined {
  const view = activeEditor()?.view;
  if (!view) return undefined;
  const { from, to } = view.state.selection.main;
  const text = view.state.sliceDoc(from, to);
  return text !== "" && !/[\r\n]/.test(text) ? text : undefined;
}

const ACTIONS: CommandActions = {
  "workbench.view.search": () => {
    const text = selectedLine();
    layoutStore.getState().showView("search", false);
    focusSearch(text);
  },
};

provide({ views: { search: SearchPane } });

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

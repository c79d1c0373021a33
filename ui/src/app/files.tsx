// The explorer, the editor area and the file commands, wired into the frame and the boot.
import { useStore } from "zustand";

import { pathKey, relativePath } from "../base/path";
import { readablePath } from "../base/pathText";
import { FS_CHANGED, listenEvent, revealInFolder } from "../bridge";
import { commands } from "../features/commands";
import {
  activeEditor, addToChat, buffers, editorCore, editorState, EditorArea, sendToChat, saveHandler, tabs, tabViews, type Tab,
} from "../features/editor";
import { routineTitle, useRoutines } from "../features/routines";
import { addContext, agentStore, focusComposer, onFileEdited, type AgentState } from "../features/agent";
import { provideChatActions } from "../features/chat";
import { touchedPaths } from "../base/touched";
import { connectChat } from "../features/editor";
import { Explorer, explorer, type ExplorerHooks } from "../features/explorer";
import { layoutStore } from "../features/layout";
import { openFolder, projectStore, useProject } from "../features/project";
import { copyToClipboard, notify } from "../features/widgets";
import { quickInputSources } from "./commands";
import { contributeActions, savedFilesText, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";
import { WelcomePage } from "./workbench/WelcomePage";

const root = () => projectStore.getState().root;

// A path copied is the path a person reads: bytes that are not UTF-8 can't go on the clipboard.
function copyText(text: string): void {
  void copyToClipboard(readablePath(text));
}

function showInExplorer(path: string): void {
  layoutStore.getState().showView("explorer", false);
  void explorer.revealPath(path);
}

// The group to the right of the active one, or the active one when it is the last.
function openBeside(path: string): void {
  const { groups, activeGroupId } = tabs.store.getState();
  const at = groups.findIndex((g) => g.id === activeGroupId);
  tabs.openFile(path, { groupId: groups[at + 1]?.id ?? activeGroupId });
}

const explorerHooks: ExplorerHooks = {
  openFile: (path, options) => void tabs.openFile(path, options),
  openBeside,
  openFolder: () => void openFolder(),
  addToChat: (path, _isDir, prompt) => sendToChat({ kind: "file", path }, prompt),
  newTerminal: (folder) => void commands.runCommand("terminal.new", folder),
  revealInFolder: (path) => void revealInFolder(path).catch((failure) => notify.error("No se pudo mostrar la carpeta", String(failure))),
  copyText,
};

function ExplorerView() {
  return <Explorer api={explorer} hooks={explorerHooks} />;
}

// Tabs whose title comes from their feature's store (a routine's name); null keeps the default title.
function titleOf(tab: Tab): string | null {
  return tab.input.kind === "routine" ? routineTitle(tab.input.id) : null;
}

function EditorAreaView() {
  const folder = useProject((s) => s.root);
  useRoutines((s) => s.items); // a renamed routine renames its tab
  return <EditorArea root={folder} revealInExplorer={showInExplorer} copyText={copyText} titleOf={titleOf} />;
}

const activeFilePath = (): string | null => {
  const tab = tabs.activeTab();
  return tab?.input.kind === "file" ? tab.input.path : null;
};

function CursorItem() {
  const cursor = useStore(buffers.store, (s) => s.cursor);
  useStore(tabs.store, (s) => s.activeGroupId + s.groups.map((g) => g.activeId).join());
  if (!cursor || !activeFilePath()) return null;
  return (
    <span className="status-item editor-cursor">
      {`Ln ${cursor.line}, Col ${cursor.column}${cursor.selected > 0 ? ` (${cursor.selected} sel.)` : ""}`}
    </span>
  );
}

function FileFactsItem() {
  useStore(tabs.store, (s) => s.activeGroupId + s.groups.map((g) => g.activeId).join());
  const path = activeFilePath();
  const meta = useStore(buffers.store, (s) => (path ? s.meta[pathKey(path)] : undefined));
  if (!meta) return null;
  return (
    <span className="status-item editor-facts">
      <span>{meta.indent === "\t" ? "Tabs" : `Espacios: ${meta.indent.length}`}</span>
      <span>{meta.bom ? "UTF-8 BOM" : "UTF-8"}</span>
      <span>{meta.eol === "\r\n" ? "CRLF" : "LF"}</span>
      <span>{meta.language}</span>
    </span>
  );
}

provide({
  views: { explorer: ExplorerView },
  editorArea: EditorAreaView,
  statusItems: { cursor: CursorItem, fileFacts: FileFactsItem },
});
tabViews.setState({ welcome: WelcomePage });

Object.assign(quickInputSources, {
  activeEditor: () => {
    const editor = activeEditor();
    const core = editorCore();
    if (!editor || !core || !activeFilePath()) return null;
    return { lineCount: editor.view.state.doc.lines, goToPosition: (line: number, column: number) => core.goToPosition(editor.view, line, column) };
  },
  openTabPaths: () => tabs.store.getState().groups.flatMap((g) => g.tabs.flatMap((t) => (t.input.kind === "file" ? [t.input.path] : []))),
  openFile: (path: string, beside: boolean) => {
    const folder = root();
    const full = folder && !path.startsWith("/") ? `${folder}/${path}` : path;
    if (beside) openBeside(full);
    else tabs.openFile(full);
  },
});

connectChat({ addContext, focusComposer });
provideChatActions({
  openFile: (path, at, preview) => void tabs.openFile(path, at ? { line: at.line, column: at.column, preview } : { preview }),
  activeFile: () => activeFilePath(),
  watchActiveFile: (listener) => tabs.store.subscribe(listener),
});

// The explorer's sparkle: files the active session's edit tools named.
const activeMessages = (s: AgentState) => (s.activeSessionId ? s.views[s.activeSessionId]?.messages : undefined);
const activeDirectory = (s: AgentState) => {
  const session = s.sessions.find((x) => x.id === s.activeSessionId);
  return typeof session?.directory === "string" && session.directory !== "" ? session.directory : root() ?? "/";
};
agentStore.subscribe((s, before) => {
  if (activeMessages(s) === activeMessages(before) && s.sessions === before.sessions) return;
  explorer.setTouched(touchedPaths(activeMessages(s) ?? [], activeDirectory(s)));
});

// Sends the active editor's selection or file; without an active editor, only opens the chat.
function addSelectionOrFile(prompt?: string): void {
  const editor = activeEditor();
  if (editor) addToChat(editor.view, editor.path, prompt);
  else sendToChat(null, prompt);
}

const toggleFlag = (flag: "wrap" | "blame") => {
  const on = !editorState.getState()[flag];
  editorState.setState({ [flag]: on });
  const view = activeEditor()?.view;
  const core = editorCore();
  if (view && core) view.dispatch({ effects: flag === "wrap" ? core.wrapSlot.reconfigure(core.lineWrap(on)) : core.setBlameEnabled.of(on) });
};

const ACTIONS: CommandActions = {
  "file.save": async () => {
    const handler = saveHandler();
    if (handler) return handler();
    const path = activeFilePath();
    if (path) await buffers.saveBuffer(path);
  },
  "file.saveAll": async () => {
    const saved = await buffers.saveAll();
    if (saved > 0) notify.success(savedFilesText(saved));
  },
  "file.revert": () => {
    const path = activeFilePath();
    if (path) void buffers.useDiskVersion(path);
  },
  "file.new": () => {
    const target = explorer.newFileTarget();
    if (!target) return;
    layoutStore.getState().showView("explorer", false);
    explorer.startCreate(target, "file");
  },
  "editor.close": () => tabs.closeActiveTab(),
  "editor.closeAll": () => tabs.closeAll(null),
  "editor.closeSaved": () => tabs.closeSaved(null),
  "editor.next": () => tabs.cycleTab(1),
  "editor.prev": () => tabs.cycleTab(-1),
  "editor.split": () => {
    const tab = tabs.activeTab();
    if (tab) tabs.moveTabRight(tab.id);
  },
  "editor.toggleWrap": () => toggleFlag("wrap"),
  "editor.toggleBlame": () => toggleFlag("blame"),
  "explorer.reveal": () => {
    const path = activeFilePath();
    if (path) showInExplorer(path);
  },
  "explorer.collapse": () => explorer.collapseAll(),
  "agent.addSelection": () => addSelectionOrFile(),
  "agent.explainFile": () => {
    const path = activeFilePath();
    const folder = root();
    if (path && folder) addSelectionOrFile(`Explicame ${readablePath(relativePath(folder, path))}: qué hace, cómo se conecta con el resto y qué mejorarías.`);
  },
};

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

onBoot("tabs", ({ root: folder }) => {
  if (!folder) return;
  tabs.restoreTabs(folder);
  tabs.persistTabs(folder);
});

onBoot("explorer", async ({ root: folder }) => {
  if (!folder) return;
  onFileEdited((path) => void buffers.checkDisk(path));
  listenEvent<{ root: string; paths: string[] }>(FS_CHANGED, (change) => {
    explorer.refreshFolders(change.paths);
    for (const path of change.paths) void buffers.checkDisk(path);
  });
  await explorer.openExplorer(folder);
});

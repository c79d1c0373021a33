// The workbench commands with the actions that exist on this page, the key handler, and the quick
// input's sources.

import { FS_CHANGED, fsListFiles, listenEvent, watchStart } from "../bridge";
import { agentStore, selectSession } from "../features/agent";
import { AGENT_COMMAND_ACTIONS } from "../features/chat";
import { commands } from "../features/commands";
import { layoutStore } from "../features/layout";
import { openFolder, projectStore } from "../features/project";
import { connectFileIndex, ensureFileIndex, invalidateFileIndex, showQuickInput, type QuickInputSources } from "../features/quickInput";
import { zoomStore } from "../features/zoom";
import { contributeActions, type CommandActions } from "./commandTable";
import { hub } from "./hub";
import { onBoot } from "./page";
import { provideActions } from "./workbench/slots";

const layout = () => layoutStore.getState();
const zoom = () => zoomStore.getState();

const ACTIONS: CommandActions = {
  "workbench.quickOpen": () => showQuickInput(""),
  "workbench.commandPalette": () => showQuickInput(">"),
  "workbench.gotoLine": () => showQuickInput(":"),
  "workbench.sessions": () => showQuickInput("#"),
  "workbench.toggleSidebar": () => layout().toggleSidebar(),
  "workbench.togglePanel": () => layout().togglePanel(),
  "workbench.toggleAgent": () => layout().toggleAgent(),
  "workbench.zoomIn": () => zoom().zoomIn(),
  "workbench.zoomOut": () => zoom().zoomOut(),
  "workbench.zoomReset": () => zoom().reset(),
  "workbench.view.explorer": () => layout().showView("explorer", false),
  "workbench.view.search": () => layout().showView("search", false),
  "workbench.view.scm": () => layout().showView("scm"),
  "workbench.view.agents": () => layout().showView("agents"),
  "workbench.view.prs": () => layout().showView("prs"),
  "layout.balanced": () => layout().applyPreset("balanced"),
  "layout.agent": () => layout().applyPreset("agent"),
  "layout.code": () => layout().applyPreset("code"),
  "layout.review": () => layout().applyPreset("review"),
  "layout.focusChat": () => layout().toggleFocusChat(),
  "project.open": () => openFolder(),
  "terminal.toggle": () => {
    const l = layout();
    if (l.panelVisible && l.panelTab === "terminal") l.togglePanel();
    else l.showPanel("terminal");
  },
  "output.show": () => layout().showPanel("output"),
  "hub.autostart": () => hub.toggleAutostart(),
  "hub.closeToTray": () => hub.toggleCloseToTray(),
  "hub.quit": () => hub.quitApp(),
  "window.reload": async () => {
    if (await hub.confirmLeaving("reload")) window.location.reload();
  },
  ...AGENT_COMMAND_ACTIONS,
};

const root = () => projectStore.getState().root;

export const quickInputSources: QuickInputSources = {
  root,
  visibleCommands: () => commands.visibleCommands(),
  recentCommands: () => commands.recentCommands(),
  runCommand: (id) => void commands.runCommand(id),
  subscribeCommands: (listener) => commands.subscribe(listener),
  activeEditor: () => null,
  openTabPaths: () => [],
  sessions: () => agentStore.getState().sessions.map((s) => ({ id: s.id, title: s.title, updated: s.time?.updated ?? 0 })),
  selectSession: (id) => {
    layout().toggleAgent(true);
    selectSession(id);
  },
  openFile: () => {},
};

onBoot("commands", () => {
  contributeActions(ACTIONS);
  commands.installKeyHandler(window);
  connectFileIndex(root, fsListFiles);
  provideActions({ openQuickInput: (mode) => showQuickInput(mode === "command" ? ">" : mode === "line" ? ":" : ""), runCommand: (id) => void commands.runCommand(id) });
});

onBoot("watcher", async ({ root: folder }) => {
  if (!folder) return;
  // An event naming no paths (the repository's own files) leaves the file list as it is.
  listenEvent<{ paths: string[] }>(FS_CHANGED, (change) => {
    if (change.paths.length > 0) invalidateFileIndex(folder);
  });
  await watchStart(folder);
});

onBoot("fileIndex", ({ root: folder }) => {
  if (folder) void ensureFileIndex(folder);
});

// The terminal panel in the frame: its body, its commands, its start in the boot and the chat's run
// button.
import { provideChatActions } from "../features/chat";
import { layoutStore } from "../features/layout";
import { newTerminal, runInTerminal, startTerminals, terminals, terminalStore, TerminalView } from "../features/terminal";
import { contributeActions, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

function TerminalPanel() {
  return <TerminalView api={terminals} />;
}

const focusActive = () =>
  requestAnimationFrame(() => {
    const id = terminalStore.getState().activeId;
    if (id) terminals.focusTerminal(id);
  });

const ACTIONS: CommandActions = {
  "terminal.toggle": () => {
    const l = layoutStore.getState();
    if (l.panelVisible && l.panelTab === "terminal") l.togglePanel();
    else {
      l.showPanel("terminal");
      focusActive();
    }
  },
  // The explorer's "Abrir terminal acá" passes its folder.
  "terminal.new": (folder?: unknown) => void newTerminal(typeof folder === "string" && folder !== "" ? { cwd: folder } : {}),
};

provide({ panelBodies: { terminal: TerminalPanel } });
provideChatActions({ runInTerminal: (line, options) => void runInTerminal(line, options) });

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

onBoot("terminals", ({ root }) => {
  if (root) void startTerminals();
});

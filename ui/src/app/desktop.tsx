// PC control in the frame: its page as the "desktop" tab, the "pc" status item and "desktop.control".

import { DesktopPage, PcItem } from "../features/desktop";
import { tabs, tabViews } from "../features/editor";
import { contributeActions, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

const openDesktop = () => void tabs.openTab({ kind: "desktop" });

function PcStatusItem() {
  return <PcItem open={openDesktop} />;
}

tabViews.setState({ desktop: DesktopPage });
provide({ statusItems: { pc: PcStatusItem } });

const ACTIONS: CommandActions = { "desktop.control": openDesktop };

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

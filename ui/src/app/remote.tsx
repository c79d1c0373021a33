// Phone access in the frame: its page as the "remote" tab and the command "remote.connect".

import { tabs, tabViews } from "../features/editor";
import { RemotePage } from "../features/remote";
import { contributeActions, type CommandActions } from "./commandTable";
import { onBoot } from "./page";

tabViews.setState({ remote: RemotePage });

const ACTIONS: CommandActions = { "remote.connect": () => void tabs.openTab({ kind: "remote" }) };

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

// Pull requests in the frame: the side view, the page and form tabs, and the palette command.
import { commands } from "../features/commands";
import { tabs, tabViews } from "../features/editor";
import { PrCreatePage, PrPage, PrsView } from "../features/prs";
import { workbenchCommands, type CommandActions } from "./commandTable";
import { onActive } from "./git";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

provide({ views: { prs: PrsView } });
tabViews.setState({ pr: PrPage, prCreate: PrCreatePage });

const ACTIONS: CommandActions = {
  "git.createPr": onActive((repo) => tabs.openTab({ kind: "prCreate", repo })),
};

onBoot("commands", () => {
  commands.registerCommands(workbenchCommands(ACTIONS).filter((c) => c.id in ACTIONS));
});

// Pull requests in the frame: the side view, the page and form tabs, and the palette command.
import { tabs, tabViews } from "../features/editor";
import { PrCreatePage, PrPage, PrsView } from "../features/prs";
import { contributeActions, type CommandActions } from "./commandTable";
import { onActive } from "./git";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

provide({ views: { prs: PrsView } });
tabViews.setState({ pr: PrPage, prCreate: PrCreatePage });

const ACTIONS: CommandActions = {
  "git.createPr": onActive((repo) => tabs.openTab({ kind: "prCreate", repo })),
};

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

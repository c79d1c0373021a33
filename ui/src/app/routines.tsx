// Routines in the frame: the side view, the routine tabs, the "routines.new" command and the store's start.

import { tabViews } from "../features/editor";
import { initRoutines, NEW_ROUTINE, openRoutine, RoutineHost, RoutinesView } from "../features/routines";
import { contributeActions, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

provide({ views: { routines: RoutinesView } });
tabViews.setState({ routine: RoutineHost });

const ACTIONS: CommandActions = {
  "routines.new": () => openRoutine(NEW_ROUTINE),
};

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

onBoot("routines", () => initRoutines());

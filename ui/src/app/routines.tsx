// Routines in the frame: the side view, the routine tabs, the "routines.new" command and the store's start.

import { commands } from "../features/commands";
import { tabViews } from "../features/editor";
import { initRoutines, NEW_ROUTINE, openRoutine, RoutineHost, RoutinesView } from "../features/routines";
import { workbenchCommands, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

provide({ views: { routines: RoutinesView } });
tabViews.setState({ routine: RoutineHost });

const ACTIONS: CommandActions = {
  "routines.new": () => openRoutine(NEW_ROUTINE),
};

onBoot("commands", () => {
  commands.registerCommands(workbenchCommands(ACTIONS).filter((c) => c.id in ACTIONS));
});

onBoot("routines", () => initRoutines());

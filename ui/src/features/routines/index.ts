// Routines: the store of the program's routines, the side view "Rutinas" and the routine editor tab.
import "./routines.css";

export { createRoutines, NEW_ROUTINE, routineTabId, type RoutinesApi, type RoutinesDeps, type RoutinesState } from "./routinesStore";
export * from "../../common/routines/routineLogic";
export { routines, useRoutines, initRoutines, loadRoutines, openRoutine, routineTitle } from "./instance";
export { RoutinesView } from "./RoutinesView";
export { RoutineHost } from "./RoutineHost";

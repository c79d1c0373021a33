// The content of a routine tab: a spinner until the routines are read, then the editor or a note that
// the routine is gone.

import { useEffect } from "react";

import type { Tab } from "../editor";
import { useProject } from "../project";
import { Spinner } from "../widgets";
import { routines, useRoutines } from "./instance";
import { RoutineEditor } from "./RoutineEditor";
import { NEW_ROUTINE } from "./routinesStore";

export function RoutineHost({ tab }: { tab: Tab }) {
  const id = tab.input.kind === "routine" ? tab.input.id : NEW_ROUTINE;
  useEffect(() => routines.initRoutines(), []);
  const loaded = useRoutines((s) => s.loaded);
  const routine = useRoutines((s) => s.items.find((r) => r.id === id) ?? null);
  const root = useProject((s) => s.root);
  if (id === NEW_ROUTINE) return <RoutineEditor key={NEW_ROUTINE} routine={null} root={root} />;
  if (!loaded) return <div className="editor-overlay"><Spinner size={20} /></div>;
  if (!routine) return <div className="editor-message center">Esta rutina ya no existe.</div>;
  return <RoutineEditor key={id} routine={routine} root={root} />;
}

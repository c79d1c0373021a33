// The page's root: runs the boot once, then picks the screen on every render.

import { useEffect } from "react";

import { useFitLayoutToWindow } from "../features/layout";
import { useProject } from "../features/project";
import "./agent";
import "./chat";
import "./files";
import { page } from "./page";
import { BootScreen, OnboardingScreen, Workbench, useOnboardingNeeded } from "./workbench";

export const FRAME_SHOWN_MARK = "pellmorane:frame-shown";

export function App() {
  useFitLayoutToWindow();
  useEffect(() => {
    void page.boot();
  }, []);
  const ready = useProject((s) => s.ready);
  const onboarding = useOnboardingNeeded();
  useEffect(() => {
    // What the start-up benchmark reads: the first frame after the project lookup.
    if (ready) performance.mark(FRAME_SHOWN_MARK);
  }, [ready]);
  if (!ready) return <BootScreen />;
  if (onboarding) return <OnboardingScreen />;
  return <Workbench />;
}

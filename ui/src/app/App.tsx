// The page's root: runs the boot once, then picks the screen on every render.

import { useEffect } from "react";

import { useFitLayoutToWindow } from "../features/layout";
import { useProject } from "../features/project";
import "./agent";
import "./chat";
import "./files";
import "./hub";
import "./routines";
import "./desktop";
import "./remote";
import "./git";
import "./history";
import "./search";
import "./terminal";
import "./accounts";
import "./review";
import "./ai";
import "./prs";
import { page } from "./page";
import { BootScreen, OnboardingScreen, Workbench, useScreen } from "./workbench";

export const FRAME_SHOWN_MARK = "pellmorane:frame-shown";

export function App() {
  useFitLayoutToWindow();
  useEffect(() => {
    void page.boot();
  }, []);
  const ready = useProject((s) => s.ready);
  const screen = useScreen(ready);
  const usable = screen !== "boot";
  useEffect(() => {
    // What the start-up benchmark reads: the first usable page after the boot screen.
    if (usable && performance.getEntriesByName(FRAME_SHOWN_MARK).length === 0) performance.mark(FRAME_SHOWN_MARK);
  }, [usable]);
  if (screen === "boot") return <BootScreen />;
  if (screen === "onboarding") return <OnboardingScreen />;
  return <Workbench />;
}

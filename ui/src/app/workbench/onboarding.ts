// The onboarding gate: shown while the agent's model list isn't loaded, while it is empty, and, once
// it has been seen empty, until the user continues. Without an agent store the gate is open.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export interface GateState {
  // undefined: no agent store on this page; null: the list isn't loaded yet.
  models: number | null | undefined;
  // The last load of the list failed (it stays unknown).
  failed: boolean;
  mustContinue: boolean;
}

export const onboardingGate = createStore<GateState>()(() => ({ models: undefined, failed: false, mustContinue: false }));

// Called by the agent store whenever its model list changes.
export function setModelCount(count: number | null, failed = false): void {
  const { models, mustContinue } = onboardingGate.getState();
  onboardingGate.setState({ models: count, failed, mustContinue: mustContinue || (count === 0 && models !== 0) });
}

export function continueOnboarding(): void {
  onboardingGate.setState({ mustContinue: false });
}

export function onboardingNeeded({ models, mustContinue }: GateState): boolean {
  if (models === undefined) return false;
  return models === null || models === 0 || mustContinue;
}

export type Screen = "boot" | "onboarding" | "workbench";

// The boot screen stays until there is a page to show: the project lookup and, on a page with an agent
// store, the first answer about the model list (which decides between onboarding and the workbench),
// so no frame stands empty in between.
export function screenOf(ready: boolean, gate: GateState): Screen {
  if (!ready || (gate.models === null && !gate.failed)) return "boot";
  return onboardingNeeded(gate) ? "onboarding" : "workbench";
}

export const useOnboardingNeeded = () => useStore(onboardingGate, onboardingNeeded);
export const useScreen = (ready: boolean) => useStore(onboardingGate, (gate) => screenOf(ready, gate));

// The onboarding gate: shown while the agent's model list isn't loaded, while it is empty, and, once
// it has been seen empty, until the user continues. Without an agent store the gate is open.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export interface GateState {
  // undefined: no agent store on this page; null: the list isn't loaded yet.
  models: number | null | undefined;
  mustContinue: boolean;
}

export const onboardingGate = createStore<GateState>()(() => ({ models: undefined, mustContinue: false }));

// Called by the agent store whenever its model list changes.
export function setModelCount(count: number | null): void {
  const { models, mustContinue } = onboardingGate.getState();
  onboardingGate.setState({ models: count, mustContinue: mustContinue || (count === 0 && models !== 0) });
}

export function continueOnboarding(): void {
  onboardingGate.setState({ mustContinue: false });
}

export function onboardingNeeded({ models, mustContinue }: GateState): boolean {
  if (models === undefined) return false;
  return models === null || models === 0 || mustContinue;
}

export const useOnboardingNeeded = () => useStore(onboardingGate, onboardingNeeded);

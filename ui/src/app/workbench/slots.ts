// What the features put into the frame: views, areas, status items, badges and the actions the
// frame's buttons run. An empty slot shows nothing (or a plain placeholder) and its button does nothing.

import type { ComponentType } from "react";
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { PanelTab, SideView } from "../../base/layout";

export type QuickInputMode = "file" | "command" | "line";

export const STATUS_LEFT = ["connection", "branch", "sync", "gitErrors"] as const;
export const STATUS_RIGHT = ["cursor", "fileFacts", "pending", "activity", "pc", "usage", "zoom", "model", "alerts"] as const;
export type StatusSlot = (typeof STATUS_LEFT)[number] | (typeof STATUS_RIGHT)[number];

export interface FrameActions {
  openQuickInput(mode: QuickInputMode): void;
  runCommand(id: string): void;
  // The welcome page's "Nueva sesión con el agente".
  newAgentSession(): void;
  selectAgentSession(id: string): void;
  clearOutput(): void;
}

export interface WelcomeSession {
  id: string;
  title: string;
  updated: number;
}

export interface FrameSlots {
  views: Partial<Record<SideView, ComponentType>>;
  editorArea?: ComponentType;
  agentPanel?: ComponentType;
  panelBodies: Partial<Record<PanelTab, ComponentType>>;
  // The accounts page, in onboarding mode or not; `onContinue` only in onboarding mode.
  accountsPage?: ComponentType<{ onboarding: boolean; onContinue?: () => void }>;
  statusItems: Partial<Record<StatusSlot, ComponentType>>;
  scmChanges: number;
  agentsPending: number;
  agentsBusy: number;
  unseenGitErrors: number;
  welcomeSessions: WelcomeSession[];
  actions: FrameActions;
}

const nothing = () => {};

export const frameSlots = createStore<FrameSlots>()(() => ({
  views: {},
  panelBodies: {},
  statusItems: {},
  scmChanges: 0,
  agentsPending: 0,
  agentsBusy: 0,
  unseenGitErrors: 0,
  welcomeSessions: [],
  actions: { openQuickInput: nothing, runCommand: nothing, newAgentSession: nothing, selectAgentSession: nothing, clearOutput: nothing },
}));

export const useSlots = <T>(selector: (slots: FrameSlots) => T): T => useStore(frameSlots, selector);

// The maps merge into what earlier features provided, so each feature adds its own entries only.
export function provide(change: Partial<FrameSlots>): void {
  frameSlots.setState((s) => {
    const next: Partial<FrameSlots> = { ...change };
    if (change.views) next.views = { ...s.views, ...change.views };
    if (change.panelBodies) next.panelBodies = { ...s.panelBodies, ...change.panelBodies };
    if (change.statusItems) next.statusItems = { ...s.statusItems, ...change.statusItems };
    return next;
  });
}

export function provideActions(change: Partial<FrameActions>): void {
  frameSlots.setState((s) => ({ actions: { ...s.actions, ...change } }));
}

// Counts above 0 only; above 99 as "99+".
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? "99+" : String(count);
}

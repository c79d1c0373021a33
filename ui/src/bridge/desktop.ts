// Desktop control's commands and events, keys as the command table's rows.

import { invokeCommand } from "./commands";

export interface ActivityEntry {
  at: number;
  channel: "desktop" | "browser" | string;
  tool: string;
  summary: string;
  ok: boolean;
}

export interface MachineStatus {
  locked: boolean;
  interactive: boolean;
  onBattery: boolean;
  battery: number | null;
  hasBattery: boolean;
  keepAwake: boolean;
  lidSleeps: boolean | null;
}

export interface BridgeState {
  state: "off" | "starting" | "ready" | "error" | string;
  error: string | null;
  tools: number;
}

export interface DesktopStatus {
  enabled: boolean;
  paused: boolean;
  browser: boolean;
  browserActive: boolean;
  browserConfigured: boolean;
  bridge: BridgeState;
  blocked: string[];
  activity: ActivityEntry[];
  machine: MachineStatus;
  available: boolean;
}

export interface DesktopPatch {
  enabled?: boolean;
  paused?: boolean;
  browser?: boolean;
  browserToken?: string;
  blocked?: string[];
}

export const DESKTOP_CHANGED = "desktop://changed";
export const DESKTOP_ACTIVITY = "desktop://activity";

export const desktopStatus = () => invokeCommand<DesktopStatus>("desktop_status");
export const desktopUpdate = (patch: DesktopPatch) => invokeCommand<DesktopStatus>("desktop_update", { patch });
export const desktopStopAll = () => invokeCommand<number>("desktop_stop_all");
export const desktopBrowserRestart = () => invokeCommand<void>("desktop_browser_restart");

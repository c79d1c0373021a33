// The accounts and usage commands the page uses, keys as the command table's rows.

import { invokeCommand } from "./commands";

/** An entry of opencode's credential store, without the secret. */
export interface AuthEntry {
  id: string;
  kind: string;
}

export interface UsageWindow {
  usedPercent: number;
  windowSeconds: number;
  resetsAt: number | null;
}

export interface ProviderSpend {
  fiveHours: number;
  week: number;
  month: number;
  oldestFiveHours: number | null;
  messages?: number;
  measuredAt: number;
}

export interface GoUsage {
  windows: UsageWindow[];
  measuredAt: number;
}

export interface AccountUsage {
  plan: string;
  windows: UsageWindow[];
  limitReached: boolean;
  measuredAt: number;
}

export const authEntries = () => invokeCommand<AuthEntry[]>("auth_entries");
export const validateOpencodeKey = (key: string) => invokeCommand<unknown>("validate_opencode_key", { key });
/** Resolves once a fresh opencode answers. */
export const setOpencodeZen = (enabled: boolean) => invokeCommand<unknown>("set_opencode_zen", { enabled });
export const liveBusySessions = () => invokeCommand<string[]>("live_busy_sessions");
export const providerUsage = (provider: string) => invokeCommand<ProviderSpend>("provider_usage", { provider });
export const goUsage = () => invokeCommand<GoUsage>("go_usage");
export const chatgptUsage = () => invokeCommand<AccountUsage>("chatgpt_usage");

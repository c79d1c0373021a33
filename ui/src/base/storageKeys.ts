// Every value the interface keeps in the page's local storage, in one table. The stored key is
// SETTING_PREFIX + the name (+ "@" + the project folder for per-project names, see projectKey), and the
// value is JSON. `merge: true` marks objects that are read over their defaults field by field; the
// other values replace their default whole. Fallbacks are shared: treat them as read-only.

import { LAYOUT_DEFAULTS, storedFields, type StoredLayout } from "./layout";

export const SETTING_PREFIX = "pellmorane:";

// The word that stands for the folder when no project is open.
export const NO_PROJECT = "none";

// The draft tab's place in the list of open sessions.
export const DRAFT_SESSION = "__draft__";

export type SettingScope = "app" | "project";

export interface SettingEntry<T> {
  readonly name: string;
  readonly scope: SettingScope;
  readonly fallback: T;
  readonly merge?: true;
}

const entry = <T>(name: string, scope: SettingScope, fallback: T, merge?: true): SettingEntry<T> =>
  Object.freeze(merge ? { name, scope, fallback, merge } : { name, scope, fallback });

export interface ModelChoice {
  providerID: string;
  modelID: string;
}

export const SETTINGS = Object.freeze({
  layout: entry<Readonly<StoredLayout>>("layout.v2", "app", Object.freeze(storedFields(LAYOUT_DEFAULTS)), true),
  viewZoom: entry<number>("view.zoom", "app", 1),
  agentModel: entry<Readonly<ModelChoice>>("agent.model", "app", Object.freeze({ providerID: "", modelID: "" })),
  agentName: entry<string>("agent.name", "app", "build"),
  agentFavoriteModels: entry<readonly string[]>("agent.favoriteModels", "app", Object.freeze([])),
  agentVariants: entry<Readonly<Record<string, string>>>("agent.variants", "app", Object.freeze({})),
  agentZenFreeOnly: entry<boolean>("agent.zenFreeOnly", "app", true),
  agentIncludeActiveFile: entry<boolean>("agent.includeActiveFile", "app", true),
  agentActiveSession: entry<string | null>("agent.activeSession", "project", null),
  agentOpenSessions: entry<readonly string[]>("agent.openSessions", "project", Object.freeze([DRAFT_SESSION])),
  explorerExpanded: entry<readonly string[]>("explorer.expanded", "project", Object.freeze([])),
  // {groups: [{tabs, active}], activeGroup}; without a stored value no tabs are restored.
  editors: entry<unknown>("editors.v2", "project", null),
  terminalDefaultShell: entry<string | null>("terminal.defaultShell", "app", null),
  attentionPrefs: entry<Readonly<{ sound: boolean; desktop: boolean }>>(
    "attention.prefs",
    "app",
    Object.freeze({ sound: true, desktop: true }),
    true,
  ),
  usageGoLimits: entry<Readonly<{ fiveHours: number; week: number; month: number }>>(
    "usage.goLimits",
    "app",
    Object.freeze({ fiveHours: 12, week: 30, month: 60 }),
    true,
  ),
  hubCloseToTray: entry<boolean>("hub.closeToTray", "app", true),
  hubTrayHintShown: entry<boolean>("hub.trayHintShown", "app", false),
  diffMode: entry<string>("diff.mode", "app", "split"),
  // The account service a pairing link points to; empty: the token leaves the PC only in the QR.
  remoteAccountService: entry<string>("remote.accountService", "app", ""),
});

// One key per agent session: object from relative path to its reviewed flag.
export const REVIEW_PREFIX = "review.";
export const reviewKey = (sessionId: string): string => `${REVIEW_PREFIX}${sessionId}`;
export const REVIEW_FALLBACK: Readonly<Record<string, boolean>> = Object.freeze({});

// The agent's state as the page starts it from stored settings, and the fields written back: app-wide
// choices, the open tabs of each project, and the five choices the phone mirrors.
import { projectKey } from "../../base/projectKey";
import { DRAFT_SESSION, SETTINGS } from "../../base/storageKeys";
import type { AgentCore, AgentDeps } from "./agentCore";
import { isRecord } from "../../base/record";
import { NO_MODEL } from "../../common/agent/models";
import type { AgentPrefs, AgentState, ModelRef } from "../../common/agent/types";

// Stored values are checked: garbage reads as the default.
function storedModel(v: unknown): ModelRef {
  return isRecord(v) && typeof v.providerID === "string" && typeof v.modelID === "string" ? { providerID: v.providerID, modelID: v.modelID } : { ...NO_MODEL };
}
const storedTexts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
function storedMap(v: unknown): Record<string, string> {
  if (!isRecord(v)) return {};
  return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string" && e[1] !== ""));
}
const storedFlag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

export function initialAgentState(deps: Pick<AgentDeps, "load">): AgentState {
  const load = <T>(entry: { name: string; fallback: T }) => deps.load<unknown>(entry.name, entry.fallback);
  const name = load(SETTINGS.agentName);
  return {
    connected: false,
    modelsLoaded: false,
    modelsError: null,
    sessions: [],
    sessionsLoaded: false,
    statuses: {},
    doneFlash: {},
    views: {},
    permissions: [],
    questions: [],
    todos: {},
    activeSessionId: null,
    openSessionIds: [DRAFT_SESSION],
    context: [],
    includeActiveFile: storedFlag(load(SETTINGS.agentIncludeActiveFile), true),
    model: storedModel(load(SETTINGS.agentModel)),
    agentName: typeof name === "string" && name !== "" ? name : SETTINGS.agentName.fallback,
    models: [],
    providers: [],
    favoriteModels: storedTexts(load(SETTINGS.agentFavoriteModels)),
    variants: storedMap(load(SETTINGS.agentVariants)),
    zenFreeOnly: storedFlag(load(SETTINGS.agentZenFreeOnly), true),
    agents: [],
    commands: [],
    composerFocus: 0,
    draft: null,
  };
}

const APP_STORED = [
  ["includeActiveFile", SETTINGS.agentIncludeActiveFile.name],
  ["model", SETTINGS.agentModel.name],
  ["agentName", SETTINGS.agentName.name],
  ["favoriteModels", SETTINGS.agentFavoriteModels.name],
  ["variants", SETTINGS.agentVariants.name],
  ["zenFreeOnly", SETTINGS.agentZenFreeOnly.name],
] as const satisfies ReadonlyArray<readonly [keyof AgentState, string]>;
const PROJECT_STORED = [
  ["activeSessionId", SETTINGS.agentActiveSession.name],
  ["openSessionIds", SETTINGS.agentOpenSessions.name],
] as const satisfies ReadonlyArray<readonly [keyof AgentState, string]>;
const MIRRORED = ["model", "favoriteModels", "variants", "agentName", "zenFreeOnly"] as const;

export const prefsOf = (s: AgentState): AgentPrefs => ({
  model: s.model,
  favorites: s.favoriteModels,
  variants: s.variants,
  agent: s.agentName,
  zenFreeOnly: s.zenFreeOnly,
});

// Writes the stored fields back on every change and mirrors the phone's five at once. `project` is the
// folder whose tabs are stored, undefined until the tabs were restored for one.
export function followStoredState(core: AgentCore, project: () => string | null | undefined): void {
  const { deps } = core;
  const mirror = (state: AgentState) => {
    if (!deps.inDesktopApp()) return;
    // The phone reads the choices again with the next change; it is no failure of the desktop chat.
    deps.remoteSetPrefs(prefsOf(state)).catch(() => {});
  };
  core.store.subscribe((next, prev) => {
    for (const [field, name] of APP_STORED) if (next[field] !== prev[field]) deps.save(name, next[field]);
    const folder = project();
    if (folder !== undefined) {
      for (const [field, name] of PROJECT_STORED) if (next[field] !== prev[field]) deps.save(projectKey(folder, name), next[field]);
    }
    if (MIRRORED.some((field) => next[field] !== prev[field])) mirror(next);
  });
  mirror(core.get());
}

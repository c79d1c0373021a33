// The model and agent a session's prompts go with. Chosen on the phone, kept per session in the phone's
// storage (each PC's app is its own origin, so each PC keeps its own), and resolved against what opencode
// offers; the "/" list of opencode's commands. Pure: storage comes in as an argument.
import { fuzzyFilter } from "../../base/fuzzy";
import { isRecord } from "../../base/record";
import { offerOf, pickModel, sameModel } from "../../common/agent/models";
import type { AgentInfo, CommandInfo, ModelOption, ModelRef, Provider } from "../../common/agent/types";
import { MAX_COMMAND_SUGGESTIONS, popoverTrigger } from "../../common/chat/composerLogic";

export interface Choice {
  model?: ModelRef;
  agent?: string;
}

/** What the PC's desktop chose (its mirrored preferences), the fallback of a session never chosen here. */
export interface DesktopChoice extends Choice {
  variants?: Record<string, string>;
  favorites?: string[];
  zenFreeOnly?: boolean;
}

export interface Offer {
  models: ModelOption[];
  /** The agents a prompt may name: opencode's primary agents that are not hidden. */
  agents: AgentInfo[];
  commands: CommandInfo[];
}

/** What a prompt or a command is sent with. */
export interface Resolved {
  model: ModelRef | null;
  agent: string | null;
  variant?: string;
}

export const CHOICES_KEY = "pellmorane-pwa:choices";
/** Sessions whose choice is kept; the oldest choices go first. */
export const KEPT_CHOICES = 200;
/** The choice made before a new session exists. */
const NEW_SESSION = "";

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

interface Kept extends Choice {
  at: number;
}

function modelRefOf(value: unknown): ModelRef | undefined {
  if (!isRecord(value) || typeof value.providerID !== "string" || typeof value.modelID !== "string") return undefined;
  return value.providerID !== "" && value.modelID !== "" ? { providerID: value.providerID, modelID: value.modelID } : undefined;
}

function keptOf(value: unknown): Kept | null {
  if (!isRecord(value) || typeof value.at !== "number") return null;
  const kept: Kept = { at: value.at };
  const model = modelRefOf(value.model);
  if (model) kept.model = model;
  if (typeof value.agent === "string" && value.agent !== "") kept.agent = value.agent;
  return kept;
}

function readAll(storage: Storage): Record<string, Kept> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(CHOICES_KEY) ?? "null");
  } catch {
    return {};
  }
  const all: Record<string, Kept> = {};
  if (!isRecord(parsed)) return all;
  for (const [id, value] of Object.entries(parsed)) {
    const kept = keptOf(value);
    if (kept) all[id] = kept;
  }
  return all;
}

function writeAll(storage: Storage, all: Record<string, Kept>): void {
  const newest = Object.entries(all).sort((a, b) => b[1].at - a[1].at).slice(0, KEPT_CHOICES);
  try {
    storage.setItem(CHOICES_KEY, JSON.stringify(Object.fromEntries(newest)));
  } catch {
    // storage full or refused (private mode): the choice lasts while the session stays open
  }
}

/** The choice kept for the session (null: the new one not created yet); empty when none was made here. */
export function keptChoice(storage: Storage, sessionId: string | null): Choice {
  const kept = readAll(storage)[sessionId ?? NEW_SESSION];
  if (!kept) return {};
  const { at: _at, ...choice } = kept;
  return choice;
}

/** Keeps the session's choice, merged over what it had. */
export function keepChoice(storage: Storage, sessionId: string | null, change: Choice, now: number): void {
  const all = readAll(storage);
  const key = sessionId ?? NEW_SESSION;
  all[key] = { ...all[key], ...change, at: now };
  writeAll(storage, all);
}

/** A session just made from the new one takes the choice made before it existed. */
export function adoptChoice(storage: Storage, sessionId: string, now: number): void {
  const all = readAll(storage);
  const draft = all[NEW_SESSION];
  if (!draft) return;
  delete all[NEW_SESSION];
  all[sessionId] = { ...draft, at: now };
  writeAll(storage, all);
}

/** The desktop's choice from the preferences it mirrors to the phone ("prefs" of "/hub/info"). */
export function desktopChoice(prefs: unknown): DesktopChoice {
  if (!isRecord(prefs)) return {};
  const choice: DesktopChoice = {};
  const model = modelRefOf(prefs.model);
  if (model) choice.model = model;
  if (typeof prefs.agent === "string" && prefs.agent !== "") choice.agent = prefs.agent;
  if (isRecord(prefs.variants)) {
    choice.variants = Object.fromEntries(Object.entries(prefs.variants).filter((e): e is [string, string] => typeof e[1] === "string" && e[1] !== ""));
  }
  if (Array.isArray(prefs.favorites)) choice.favorites = prefs.favorites.filter((f): f is string => typeof f === "string");
  if (prefs.zenFreeOnly === true) choice.zenFreeOnly = true;
  return choice;
}

const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** What opencode offers, from its answers to "/config/providers", "/agent" and "/command". */
export function offerFrom(providers: unknown, agents: unknown, commands: unknown, zenFreeOnly: boolean): Offer {
  const list = asList(isRecord(providers) ? providers.providers : undefined).filter(
    (p): p is Provider => isRecord(p) && typeof p.id === "string",
  );
  return {
    models: offerOf(list, zenFreeOnly).models,
    agents: asList(agents).filter((a): a is AgentInfo => isRecord(a) && typeof a.name === "string" && !a.hidden && a.mode !== "subagent"),
    commands: asList(commands).filter((c): c is CommandInfo => isRecord(c) && typeof c.name === "string" && c.name !== ""),
  };
}

/**
 * The model, agent and effort to send: the session's own choice, else the desktop's, each only while
 * opencode offers it (else the first offered). Without an offer (it could not be read) the choices go
 * as they are, and opencode says what it refuses. The desktop's effort for a model goes with it while
 * the model still has that effort.
 */
export function resolveChoice(chosen: Choice, desktop: DesktopChoice, offer: Offer | null): Resolved {
  let model: ModelRef | null = chosen.model ?? desktop.model ?? null;
  let agent: string | null = chosen.agent ?? desktop.agent ?? null;
  let option: ModelOption | undefined;
  if (offer) {
    if (offer.models.length > 0) {
      const offered = (ref: ModelRef | undefined): ref is ModelRef => !!ref && offer.models.some((m) => sameModel(m, ref));
      const wanted = [chosen.model, desktop.model].find(offered) ?? { providerID: "", modelID: "" };
      model = pickModel(offer.models, wanted, desktop.favorites ?? []);
      const picked = model;
      option = offer.models.find((m) => sameModel(m, picked));
    }
    if (offer.agents.length > 0) {
      const names = offer.agents.map((a) => a.name);
      agent = [chosen.agent, desktop.agent, "build"].find((name) => name !== undefined && names.includes(name)) ?? names[0]!;
    }
  }
  const resolved: Resolved = { model, agent };
  const variant = model ? desktop.variants?.[`${model.providerID}/${model.modelID}`] : undefined;
  if (variant && (!option || option.variants.includes(variant))) resolved.variant = variant;
  return resolved;
}

/** The commands to list for the draft: null unless it is "/" and a name at its start, up to the caret. */
export function commandSuggestions(draft: string, caret: number, commands: readonly CommandInfo[]): CommandInfo[] | null {
  const trigger = popoverTrigger(draft.slice(0, caret));
  if (trigger?.kind !== "command") return null;
  return fuzzyFilter(commands, trigger.query, (c) => c.name, MAX_COMMAND_SUGGESTIONS).map(({ item }) => item);
}

/** The offered models by provider, in the offer's order, for the model list's groups. */
export function modelsByProvider(models: readonly ModelOption[]): Array<[string, ModelOption[]]> {
  const groups = new Map<string, ModelOption[]>();
  for (const model of models) groups.set(model.providerName, [...(groups.get(model.providerName) ?? []), model]);
  return [...groups];
}

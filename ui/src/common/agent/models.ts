// Which providers and models the agent may use, and the choice of model and effort among them.

import type { AgentState, ModelOption, ModelRef, Provider, ProviderModel, ProviderOption } from "./types";

/** A row of a model quick pick (the quick input's item shape). */
export interface ModelPickItem {
  id: string;
  label: string;
  description: string;
  icon: string;
  favorite: boolean;
  toggleFavorite: () => void;
}

export const ADMITTED_PROVIDERS: readonly string[] = Object.freeze(["openai", "opencode", "opencode-go"]);
// opencode's marker for a provider signed in through OAuth.
export const OAUTH_KEY_MARKER = "opencode-oauth-dummy-key";
// The key opencode gives its anonymous "opencode" provider: never offered.
const PUBLIC_KEY = "public";

export const NO_MODEL: Readonly<ModelRef> = Object.freeze({ providerID: "", modelID: "" });

export const modelKey = (ref: ModelRef): string => `${ref.providerID}/${ref.modelID}`;

// At the first "/" only: model ids may hold further ones.
export function splitModelKey(key: string): ModelRef {
  const at = key.indexOf("/");
  return at < 0 ? { providerID: key, modelID: "" } : { providerID: key.slice(0, at), modelID: key.slice(at + 1) };
}

export const sameModel = (a: ModelRef, b: ModelRef) => a.providerID === b.providerID && a.modelID === b.modelID;

function isFree(id: string, model: ProviderModel): boolean {
  if (id.endsWith("-free")) return true;
  if (!model.cost) return false;
  return (model.cost.input ?? 0) === 0 && (model.cost.output ?? 0) === 0;
}

function keptProvider(provider: Provider): boolean {
  if (!ADMITTED_PROVIDERS.includes(provider.id)) return false;
  const key = provider.options?.apiKey;
  if (key === PUBLIC_KEY || provider.key === PUBLIC_KEY) return false;
  // A provider declared in opencode.json keeps the source "config" once its key is stored; opencode
  // then names the stored key in `key`.
  const stored = typeof provider.key === "string" && provider.key !== "";
  return provider.source === "api" || provider.source === "env" || (typeof key === "string" && key !== "") || stored;
}

export interface Offer {
  models: ModelOption[];
  providers: ProviderOption[];
}

/** The providers and models to offer from "/config/providers". */
export function offerOf(providers: readonly Provider[], zenFreeOnly: boolean): Offer {
  const kept = providers.filter(keptProvider);
  const models: ModelOption[] = [];
  for (const provider of kept) {
    for (const [id, model] of Object.entries(provider.models ?? {})) {
      if (zenFreeOnly && provider.id === "opencode" && !isFree(model.id ?? id, model)) continue;
      const modelID = model.id ?? id;
      models.push({
        providerID: provider.id,
        providerName: provider.name ?? provider.id,
        modelID,
        name: model.name || modelID,
        reasoning: model.capabilities?.reasoning === true,
        image: model.capabilities?.input?.image === true,
        variants: Object.keys(model.variants ?? {}),
        contextLimit: typeof model.limit?.context === "number" ? model.limit.context : 0,
      });
    }
  }
  return {
    models,
    providers: kept.map((p) => ({
      id: p.id,
      name: p.name ?? p.id,
      oauth: p.options?.apiKey === OAUTH_KEY_MARKER,
      source: p.source ?? "",
      env: p.env ?? [],
    })),
  };
}

/** The wanted model when offered; else the first offered favourite (in the list's order); else the first. */
export function pickModel(models: readonly ModelOption[], wanted: ModelRef, favourites: readonly string[]): ModelRef {
  const ref = (m: ModelOption): ModelRef => ({ providerID: m.providerID, modelID: m.modelID });
  if (models.some((m) => sameModel(m, wanted))) return { ...wanted };
  const favourite = models.find((m) => favourites.includes(modelKey(m)));
  if (favourite) return ref(favourite);
  return models[0] ? ref(models[0]) : { ...NO_MODEL };
}

export function currentModelOption(state: Pick<AgentState, "model" | "models">): ModelOption | undefined {
  const key = modelKey(state.model);
  return state.models.find((m) => modelKey(m) === key);
}

// A stored variant the current model no longer offers is not sent; one for a model outside the list is.
export function effectiveVariant(state: Pick<AgentState, "model" | "models" | "variants">): string | undefined {
  const stored = state.variants[modelKey(state.model)];
  if (!stored) return undefined;
  const option = currentModelOption(state);
  return !option || option.variants.includes(stored) ? stored : undefined;
}

const VARIANT_LABELS: Readonly<Record<string, string>> = Object.freeze({
  none: "sin razonar",
  minimal: "mínimo",
  low: "bajo",
  medium: "medio",
  high: "alto",
  xhigh: "muy alto",
  max: "máximo",
});

export function variantLabel(variant?: string | null): string {
  if (!variant) return "auto";
  return (Object.hasOwn(VARIANT_LABELS, variant) ? VARIANT_LABELS[variant] : undefined) ?? variant;
}

/**
 * The rows of a model quick pick: favourites first, otherwise in the store's order, the `model` given
 * marked as the current one (the chat's, or a routine's working copy's).
 */
export function modelPickItems(s: Pick<AgentState, "models" | "model" | "favoriteModels">, toggle: (key: string) => void): ModelPickItem[] {
  const current = modelKey(s.model);
  const items = s.models.map((m): ModelPickItem => {
    const key = modelKey(m);
    return {
      id: key,
      label: m.name,
      description: m.providerName,
      icon: key === current ? "check" : "circle-small",
      favorite: s.favoriteModels.includes(key),
      toggleFavorite: () => toggle(key),
    };
  });
  return [...items.filter((i) => i.favorite), ...items.filter((i) => !i.favorite)];
}

// The model, agent and effort the next message goes with, the favourite models, and the Zen filter.
import type { AgentCore } from "./agentCore";
import { modelKey } from "../../common/agent/models";
import type { ModelRef } from "../../common/agent/types";

export const FAVORITE_ADDED = "Agregado a favoritos";
export const FAVORITE_REMOVED = "Quitado de favoritos";

// The effort chosen per model, with `variant` for `ref` ("" forgets it).
export function variantsWith(variants: Readonly<Record<string, string>>, ref: ModelRef, variant: string): Record<string, string> {
  const key = modelKey(ref);
  const rest = { ...variants };
  if (variant) rest[key] = variant;
  else delete rest[key];
  return rest;
}

export function createModelChoice(core: AgentCore, loadAgentConfig: () => Promise<void>) {
  const { get, set, deps } = core;

  const setModel = (ref: ModelRef) => set({ model: { providerID: ref.providerID, modelID: ref.modelID } });
  const setAgent = (name: string) => set({ agentName: name });

  async function setZenFreeOnly(flag: boolean): Promise<void> {
    set({ zenFreeOnly: flag });
    await loadAgentConfig();
  }

  // A removed credential: its provider and models leave the lists until opencode is read again.
  function dropProvider(id: string): void {
    const s = get();
    set({ providers: s.providers.filter((p) => p.id !== id), models: s.models.filter((m) => m.providerID !== id) });
  }

  function toggleFavoriteModel(key: string): void {
    const list = get().favoriteModels;
    const had = list.includes(key);
    set({ favoriteModels: had ? list.filter((k) => k !== key) : [...list, key] });
    deps.showInfo(had ? FAVORITE_REMOVED : FAVORITE_ADDED);
  }

  const setVariant = (ref: ModelRef, variant: string) => set({ variants: variantsWith(get().variants, ref, variant) });

  return { setModel, setAgent, setZenFreeOnly, dropProvider, toggleFavoriteModel, setVariant };
}

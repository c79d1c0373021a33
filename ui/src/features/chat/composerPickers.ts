// The composer's pills open these quick picks: the agent's mode, the model (favourites first, with a way
// to connect ChatGPT when it is missing) and the reasoning effort.
import {
  agentStore, currentModelOption, effectiveVariant, modelKey, setAgent, setModel, setVariant, splitModelKey, toggleFavoriteModel, variantLabel,
} from "../agent";
import { quickPick, type PickItem } from "../quickInput";
import { chatActions } from "./actions";

export async function pickAgent(): Promise<void> {
  const s = agentStore.getState();
  const agents = s.agents;
  if (agents.length === 0) return;
  if (agents.length === 2) {
    const other = agents.find((a) => a.name !== s.agentName) ?? agents[0]!;
    setAgent(other.name);
    return;
  }
  const chosen = await quickPick(
    agents.map((a) => ({ id: a.name, label: a.name, description: a.description, icon: a.name === s.agentName ? "check" : "hubot" })),
    { title: "Agente", placeholder: "Elegí el modo del agente" },
  );
  if (chosen) setAgent(chosen.id);
}

const CONNECT_CHATGPT = "__connect_chatgpt__";

export async function pickModel(): Promise<void> {
  const s = agentStore.getState();
  const current = modelKey(s.model);
  const favourites = new Set(s.favoriteModels);
  const items: PickItem[] = s.models.map((m) => {
    const key = modelKey(m);
    return {
      id: key,
      label: m.name,
      description: `${m.providerName}${m.reasoning ? " · razona" : ""}${m.image ? " · imágenes" : ""}`,
      icon: key === current ? "check" : "circle-small",
      group: m.providerName,
      favorite: favourites.has(key),
      toggleFavorite: () => toggleFavoriteModel(key),
    };
  });
  items.sort((a, b) => Number(!!b.favorite) - Number(!!a.favorite));
  if (!s.models.some((m) => m.providerID === "openai")) {
    items.push({ id: CONNECT_CHATGPT, label: "Conectar ChatGPT…", description: "Usá los modelos de tu suscripción Plus o Pro", icon: "account", group: "Cuentas" });
  }
  const chosen = await quickPick(items, { title: "Modelo del agente", placeholder: "Buscar modelo", favorites: true });
  if (!chosen) return;
  if (chosen.id === CONNECT_CHATGPT) chatActions.openAccounts();
  else setModel(splitModelKey(chosen.id));
}

export async function pickEffort(): Promise<void> {
  const s = agentStore.getState();
  const model = currentModelOption(s);
  if (!model) return;
  const inEffect = effectiveVariant(s);
  const items: PickItem[] = [
    { id: "", label: "Automático", description: "Lo que el modelo usa por defecto", icon: inEffect ? undefined : "check" },
    ...model.variants.map((v) => ({ id: v, label: variantLabel(v), description: v, icon: v === inEffect ? "check" : undefined })),
  ];
  const chosen = await quickPick(items, { title: "Esfuerzo de razonamiento", placeholder: "Más esfuerzo: respuestas más pensadas, más lentas y más caras" });
  if (chosen) setVariant({ providerID: model.providerID, modelID: model.modelID }, chosen.id);
}

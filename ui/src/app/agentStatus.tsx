// The status bar's items fed by the agent and attention stores.

import {
  agentStore, currentModelOption, modelPickItems, sessionStatusType, setModel, splitModelKey, toggleFavoriteModel, useAgent,
  type AgentState,
} from "../features/agent";
import { goToPending, setDesktop, setSound, silenceAttention, testAttention, useAttention } from "../features/attention";
import { layoutStore } from "../features/layout";
import { quickPick } from "../features/quickInput";
import { Icon } from "../features/widgets";
import { busyCount, pendingCount } from "./agentCounts";
import { makeAlertsItem } from "./workbench";

export function ConnectionItem() {
  const connected = useAgent((s) => s.connected);
  return (
    <button type="button" className={`status-item remote${connected ? "" : " offline"}`} disabled
      title={connected ? "Conectado al servidor de opencode" : "Reconectando con opencode…"}>
      <Icon name="remote" />
      <span>{connected ? "opencode" : "desconectado"}</span>
    </button>
  );
}

export function PendingItem() {
  const count = useAgent(pendingCount);
  const silenced = useAttention((s) => s.silenced);
  if (count === 0) return null;
  return (
    <button type="button" className="status-item attention"
      title={silenced ? "Aviso silenciado. Clic para ir a responder" : "El agente espera tu respuesta (clic para silenciar e ir)"}
      onClick={() => {
        silenceAttention();
        goToPending();
      }}>
      <Icon name={silenced ? "bell-slash" : "bell-dot"} />
      <span>{silenced ? `${count} esperando · silenciado` : `${count} esperando`}</span>
    </button>
  );
}

const activeIdle = (s: AgentState) => sessionStatusType(s, s.activeSessionId) === "idle";

export function ActivityItem() {
  const busy = useAgent(busyCount);
  const idle = useAgent(activeIdle);
  return (
    <button type="button" className={`status-item${busy > 0 ? " busy" : ""}`} title="Panel del agente (Ctrl+Alt+B)"
      onClick={() => layoutStore.getState().toggleAgent()}>
      {busy > 0 ? <Icon name="loading" spin /> : <Icon name="hubot" />}
      <span>{busy > 0 ? `${busy} trabajando` : idle ? "agente listo" : ""}</span>
    </button>
  );
}

export const MODEL_PICK_TITLE = "Modelo del agente";
export const MODEL_PICK_PLACEHOLDER = "Buscar modelo";

export async function pickModel(): Promise<void> {
  const picked = await quickPick(modelPickItems(agentStore.getState(), toggleFavoriteModel), { title: MODEL_PICK_TITLE, placeholder: MODEL_PICK_PLACEHOLDER, favorites: true });
  if (picked) setModel(splitModelKey(picked.id));
}

export function ModelItem() {
  const name = useAgent((s) => currentModelOption(s)?.name ?? s.model.modelID);
  return (
    <button type="button" className="status-item" title="Cambiar modelo" onClick={() => void pickModel()}>
      <Icon name="sparkle" />
      <span>{name}</span>
    </button>
  );
}

export const AlertsItem = makeAlertsItem({
  useAlerting: () => useAttention((s) => s.alerting),
  usePrefs: () => {
    const sound = useAttention((s) => s.sound);
    const desktop = useAttention((s) => s.desktop);
    return { sound, desktop };
  },
  setSound,
  setDesktop,
  play: testAttention,
});

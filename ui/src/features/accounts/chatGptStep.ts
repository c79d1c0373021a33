// Which step of the ChatGPT section shows, and the confirmations the page asks before it cuts or removes.
import type { AccountsState } from "./accountsStore";
import { busyPhrase, type ChatGptState, type ProviderRow } from "./rows";

// Waiting for agents to finish before the reload; a sign-in in the browser or with a device code; signed
// in with the subscription; or the offer to sign in (beside an API key, when there is one).
export type ChatGptStep = "waiting" | "browser" | "device" | "subscription" | "signIn";

export function chatGptStep(a: Pick<AccountsState, "waitingFor" | "flow">, chatgpt: ChatGptState): ChatGptStep {
  if (a.waitingFor > 0) return "waiting";
  if (a.flow?.method === "browser") return "browser";
  if (a.flow) return "device";
  if (chatgpt === "subscription") return "subscription";
  return "signIn";
}

export interface Confirmation {
  title: string;
  message: string;
  label: string;
}

const STOPS_USING = "de opencode en esta PC: el chat, el celular, las rutinas y opencode en la terminal dejan de usarla.";

export const disconnectConfirmation = (chatgpt: ChatGptState): Confirmation => ({
  title: "Desconectar",
  message: `Se borra ${chatgpt === "apiKey" ? "la API key de OpenAI" : "tu sesión de ChatGPT"} ${STOPS_USING}`,
  label: "Desconectar",
});

export const reloadConfirmation = (waitingFor: number): Confirmation => ({
  title: "Recargar ahora",
  message: `Recargar opencode corta ${busyPhrase(waitingFor)}. Lo que ya hicieron queda, pero se detienen a mitad de la tarea.`,
  label: "Recargar y cortar",
});

export function removeConfirmation(row: Pick<ProviderRow, "name" | "credential" | "restore" | "inUse">): Confirmation {
  const extra = row.inUse ? " El chat lo está usando ahora: paso a otro modelo." : "";
  return {
    title: `Quitar ${row.name}`,
    message: `Se borra ${row.credential} ${STOPS_USING}${extra} Si después lo querés de vuelta, vas a tener que ${row.restore}.`,
    label: "Quitar",
  };
}

// What the accounts page shows, worked out from the agent store and the credential entries.

import { formatCount } from "../../base/format";
import { LINUX_TEXTS } from "../../base/linuxTexts";
import { countText } from "../../base/plural";
import type { AuthEntry } from "../../bridge/accounts";
import type { AgentState, ModelOption, ProviderOption } from "../agent";

export const CHATGPT = "openai";
export const GO = "opencode-go";
export const ZEN = "opencode";
export const ZEN_NAME = "OpenCode Zen";

export interface ProviderRow {
  id: string;
  name: string;
  how: string;
  credential: string;
  restore: string;
  models: number;
  listed: boolean;
  removable: boolean;
  hint: string | null;
  inUse: boolean;
}

type RowSource = Pick<AgentState, "providers" | "models" | "model">;

const collator = new Intl.Collator("es");

export function providerRows(s: RowSource, entries: readonly AuthEntry[] | null): ProviderRow[] {
  const ids: string[] = [];
  for (const id of [...s.providers.map((p) => p.id), ...(entries ?? []).map((e) => e.id)]) if (!ids.includes(id)) ids.push(id);
  const rows = ids.map((id): ProviderRow => {
    const listed = s.providers.find((p) => p.id === id);
    const entry = entries?.find((e) => e.id === id);
    const name = id === ZEN ? ZEN_NAME : listed?.name ?? id;
    const oauth = entry ? entry.kind === "oauth" : listed?.oauth === true;
    const apiKey = entry ? entry.kind === "api" : listed?.source === "api";
    let how: string;
    let hint: string | null = null;
    if (oauth) how = id === CHATGPT ? "Suscripción de ChatGPT" : "Sesión iniciada";
    else if (apiKey) how = "API key guardada";
    else if (entry) how = "Credencial guardada";
    else if (listed?.source === "env") {
      how = `Variable de entorno ${listed.env[0] ?? ""}`.trim();
      hint = LINUX_TEXTS.envProviderHint;
    } else if (listed?.source === "config") {
      how = "Configurado en opencode.json";
      hint = "Para quitarlo, sacalo del opencode.json global o del proyecto.";
    } else how = "Incluido en opencode";
    return {
      id,
      name,
      how,
      credential: oauth ? `tu sesión de ${name}` : apiKey ? `la API key de ${name}` : `la credencial de ${name}`,
      restore: oauth ? "volver a iniciar sesión" : "volver a cargar la clave",
      models: s.models.filter((m) => m.providerID === id).length,
      listed: listed !== undefined,
      removable: entries ? entry !== undefined : oauth || apiKey,
      hint,
      inUse: s.model.providerID === id,
    };
  });
  return rows.sort((a, b) => collator.compare(a.name, b.name));
}

export type ChatGptState = "none" | "subscription" | "apiKey";

export function chatGptState(providers: readonly ProviderOption[]): ChatGptState {
  const p = providers.find((x) => x.id === CHATGPT);
  if (!p) return "none";
  return p.oauth ? "subscription" : "apiKey";
}

export interface Pill {
  text: string;
  tone: "" | "ok" | "warn" | "busy";
}

export interface PillSource {
  connected: boolean;
  providers: readonly ProviderOption[];
  waitingFor: number;
  signingIn: boolean;
}

export function statusPill(s: PillSource): Pill {
  if (!s.connected && s.providers.length === 0) return { text: "Conectando con opencode…", tone: "" };
  if (s.waitingFor > 0) return { text: "Esperando para recargar", tone: "warn" };
  if (s.signingIn) return { text: "Iniciando sesión…", tone: "busy" };
  const chatgpt = chatGptState(s.providers);
  if (chatgpt === "subscription") return { text: "ChatGPT conectado", tone: "ok" };
  if (chatgpt === "apiKey") return { text: "OpenAI con API key", tone: "" };
  return { text: "ChatGPT sin conectar", tone: "" };
}

/** The code in opencode's device sign-in instructions, or null. */
export function deviceCode(instructions: unknown): string | null {
  if (typeof instructions !== "string") return null;
  return /code:\s*(\S+)/i.exec(instructions)?.[1] ?? null;
}

export const PORT_BUSY =
  "El puerto 1455 está ocupado: seguro hay otro inicio de sesión de ChatGPT abierto (Codex u otro opencode). Cerralo o usá «Con un código».";
export const SIGN_IN_ABANDONED = "No se completó el inicio de sesión: se canceló o pasaron más de 5 minutos. Probá de nuevo.";

export function signInErrorText(method: "browser" | "device", text: string): string {
  if (method === "browser" && /EADDRINUSE|1455/i.test(text)) return PORT_BUSY;
  if (/Unexpected server error/i.test(text)) return SIGN_IN_ABANDONED;
  return text;
}

/** "al agente que está trabajando" / "a los N agentes que están trabajando". */
export const busyPhrase = (n: number) => (n === 1 ? "al agente que está trabajando" : `a los ${n} agentes que están trabajando`);

export const waitingWho = (n: number) => (n === 1 ? "termine el agente que está" : `terminen los ${n} agentes que están`);

export const modelCountText = (n: number) => countText(n, "modelo", "modelos");

export const subscriptionText = (n: number) =>
  `Conectado con tu suscripción: ${countText(n, "modelo disponible", "modelos disponibles")} en el selector del chat.`;

/** The quick pick's description of a model: what it does and its context size. */
export function modelDescription(m: Pick<ModelOption, "reasoning" | "image" | "contextLimit">): string {
  const parts: string[] = [];
  if (m.reasoning) parts.push("razona");
  if (m.image) parts.push("imágenes");
  if (m.contextLimit > 0) parts.push(`${formatCount(m.contextLimit)} de contexto`);
  return parts.join(" · ");
}

/** The union of the store's working sessions and those the program reports. */
export function busyUnion(statuses: AgentState["statuses"], live: readonly string[]): number {
  const ids = new Set(Object.entries(statuses).filter(([, s]) => s.type !== "idle").map(([id]) => id));
  for (const id of live) ids.add(id);
  return ids.size;
}

// The accounts store: sign-ins, the Go key, Zen, removals and the model reload that waits for idle agents.

import { createStore, type StoreApi } from "zustand/vanilla";

import { errorText } from "../../base/errors";
import type { AuthEntry } from "../../bridge/accounts";
import { OPENCODE_REQUESTS, requestPath, type HttpMethod, type RequestEntry } from "../opencode";
import { pickModel, type AgentState, type ModelRef } from "../agent";
import { CHATGPT, GO, busyUnion, deviceCode, signInErrorText, waitingWho } from "./rows";

export const RELOAD_RETRY_MS = 5000;

export type SignInMethod = "browser" | "device";

export interface SignInFlow {
  method: SignInMethod;
  url: string;
  code: string | null;
}

export interface AccountsState {
  starting: SignInMethod | null;
  flow: SignInFlow | null;
  waitingFor: number;
  authEntries: AuthEntry[] | null;
  savingKey: boolean;
  savingZen: boolean;
  // The provider whose removal runs, or null.
  removing: string | null;
}

export interface AccountsDeps {
  agent: {
    store: StoreApi<AgentState>;
    loadAgentConfig(): Promise<void>;
    setModel(ref: ModelRef): void;
    dropProvider(id: string): void;
  };
  opencodeRequest(method: HttpMethod, path: string, body?: unknown): Promise<unknown>;
  inDesktopApp(): boolean;
  authEntries(): Promise<AuthEntry[]>;
  validateOpencodeKey(key: string): Promise<unknown>;
  setOpencodeZen(enabled: boolean): Promise<unknown>;
  liveBusySessions(): Promise<string[]>;
  openUrl(url: string): Promise<unknown>;
  // Releases opencode's browser sign-in listener; the answer is not read.
  cancelBrowserSignIn(): Promise<unknown>;
  notify: Record<"info" | "success" | "error", (title: string, detail?: string) => unknown>;
  retryMs?: number;
}

const METHOD_NUMBER = { browser: 0, device: 1 } as const;

export function createAccounts(deps: AccountsDeps) {
  const store = createStore<AccountsState>()(() => ({
    starting: null, flow: null, waitingFor: 0, authEntries: null, savingKey: false, savingZen: false, removing: null,
  }));
  const get = store.getState;
  const set = (change: Partial<AccountsState>) => store.setState(change);
  const retryMs = deps.retryMs ?? RELOAD_RETRY_MS;
  const agentState = () => deps.agent.store.getState();

  let signInGeneration = 0;
  let reloadGeneration = 0;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;

  const call = <B>(entry: RequestEntry<B>, params: Record<string, string> = {}, body?: B) =>
    deps.opencodeRequest(entry.method, requestPath(entry.path, params), body);

  async function refreshAuthEntries(): Promise<void> {
    if (!deps.inDesktopApp()) return;
    try {
      set({ authEntries: await deps.authEntries() });
    } catch {
      set({ authEntries: null });
    }
  }

  async function countBusyAgents(): Promise<number> {
    const live = deps.inDesktopApp() ? await deps.liveBusySessions().catch(() => [] as string[]) : [];
    return busyUnion(agentState().statuses, Array.isArray(live) ? live : []);
  }

  async function reloadModels(force = false): Promise<void> {
    const mine = ++reloadGeneration;
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    const busy = force ? 0 : await countBusyAgents();
    if (mine !== reloadGeneration) return;
    if (busy > 0) {
      if (get().waitingFor === 0) deps.notify.info("Los modelos nuevos aparecen en un rato", `Espero a que ${waitingWho(busy)} trabajando para no cortarlos.`);
      set({ waitingFor: busy });
      retryTimer = setTimeout(() => {
        retryTimer = null;
        void reloadModels();
      }, retryMs);
      return;
    }
    set({ waitingFor: 0 });
    try {
      await call(OPENCODE_REQUESTS.globalDispose);
      await deps.agent.loadAgentConfig();
    } catch (failure) {
      deps.notify.error("No se pudieron recargar los modelos", errorText(failure));
    }
  }

  async function connectGoKey(text: string, zenOn: boolean): Promise<boolean> {
    const key = text.trim();
    if (key === "" || /\s/.test(key)) {
      deps.notify.error("Revisá la clave", "Pegá tu API key de OpenCode, sin espacios.");
      return false;
    }
    set({ savingKey: true });
    try {
      await deps.validateOpencodeKey(key);
      await call(OPENCODE_REQUESTS.authSet, { provider: GO }, { type: "api", key });
      if (zenOn) await deps.setOpencodeZen(true);
      await refreshAuthEntries();
      await reloadModels();
      deps.notify.success("OpenCode Go conectado",
        zenOn ? "Tu clave quedó guardada y Zen también quedó activado." : "Tu clave quedó guardada. No necesitás conectar ChatGPT.");
      return true;
    } catch (failure) {
      deps.notify.error("No se pudo conectar OpenCode Go", errorText(failure));
      return false;
    } finally {
      set({ savingKey: false });
    }
  }

  async function setZen(enabled: boolean): Promise<void> {
    set({ savingZen: true });
    try {
      await deps.setOpencodeZen(enabled);
      await refreshAuthEntries();
      await reloadModels();
      if (enabled) deps.notify.info("OpenCode Zen activado", "Sus modelos ya aparecen en el selector del chat.");
      else deps.notify.info("OpenCode Zen desactivado", "Sus modelos salieron del selector del chat.");
    } catch (failure) {
      deps.notify.error(enabled ? "No se pudo activar OpenCode Zen" : "No se pudo desactivar OpenCode Zen", errorText(failure));
    } finally {
      set({ savingZen: false });
    }
  }

  async function startChatGptSignIn(method: SignInMethod): Promise<void> {
    const mine = ++signInGeneration;
    set({ starting: method, flow: null });
    const body = { method: METHOD_NUMBER[method] };
    try {
      const reply = (await call(OPENCODE_REQUESTS.oauthAuthorize, { provider: CHATGPT }, body)) as { url?: unknown; instructions?: unknown } | null;
      if (mine !== signInGeneration) return;
      const url = typeof reply?.url === "string" ? reply.url : "";
      set({ starting: null, flow: { method, url, code: deviceCode(reply?.instructions) } });
      // The page shows the link too, so the user can open it by hand.
      if (method === "browser" && url) void deps.openUrl(url).catch((failure: unknown) => deps.notify.error("No se pudo abrir el navegador", errorText(failure)));
      await call(OPENCODE_REQUESTS.oauthCallback, { provider: CHATGPT }, body);
      if (mine !== signInGeneration) return;
      set({ flow: null });
      deps.notify.success("ChatGPT conectado", "Ya podés elegir sus modelos en el chat.");
      await refreshAuthEntries();
      await reloadModels();
    } catch (failure) {
      if (mine !== signInGeneration) return;
      set({ starting: null, flow: null });
      deps.notify.error("No se pudo conectar ChatGPT", signInErrorText(method, errorText(failure)));
    }
  }

  function cancelSignIn(): void {
    const flow = get().flow;
    signInGeneration++;
    set({ starting: null, flow: null });
    // The user gave the sign-in up; a flow that already ended has nothing left to cancel.
    if (flow?.method === "browser") void deps.cancelBrowserSignIn().catch(() => {});
  }

  async function removeProvider(id: string, name: string): Promise<void> {
    set({ removing: id });
    try {
      await call(OPENCODE_REQUESTS.authRemove, { provider: id });
      const wasInUse = agentState().model.providerID === id;
      deps.agent.dropProvider(id);
      if (wasInUse) {
        const s = agentState();
        const next = pickModel(s.models, s.model, s.favoriteModels);
        deps.agent.setModel(next);
        deps.notify.info(next.modelID ? `El chat ahora usa ${next.modelID}` : "Conectá una cuenta para usar el agente",
          "El proveedor del modelo anterior se quitó.");
      }
      deps.notify.info(`${name} quitado`);
      await refreshAuthEntries();
      await reloadModels();
    } catch (failure) {
      deps.notify.error(`No se pudo quitar ${name}`, errorText(failure));
    } finally {
      set({ removing: null });
    }
  }

  return {
    store, refreshAuthEntries, countBusyAgents, reloadModels, connectGoKey, setZen, startChatGptSignIn, cancelSignIn, removeProvider,
  };
}

export type AccountsApi = ReturnType<typeof createAccounts>;

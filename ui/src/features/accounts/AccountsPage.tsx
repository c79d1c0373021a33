// The accounts page: ChatGPT, OpenCode Go and Zen, the agent's model and the connected providers; also
// the onboarding screen's body.

import { useEffect } from "react";
import { useStore } from "zustand";

import { modelKey, splitModelKey, useAgent, type ModelOption } from "../agent";
import { Icon, Select } from "../widgets";
import type { AccountsApi } from "./accountsStore";
import { ChatGptSection } from "./ChatGptSection";
import { GoSection } from "./GoSection";
import { Pill } from "./Pill";
import { ProvidersSection } from "./ProvidersSection";
import { CHATGPT, GO, ZEN, chatGptState, providerRows, statusPill } from "./rows";

export interface AccountsPageHooks {
  accounts: AccountsApi;
  setModel(ref: { providerID: string; modelID: string }): void;
  setZenFreeOnly(flag: boolean): void;
  pickChatGptModel(models: ModelOption[]): void;
  confirm(title: string, message: string, label: string): Promise<boolean>;
  copyCode(code: string): void;
  openUrl(url: string): void;
}

export interface AccountsPageProps {
  hooks: AccountsPageHooks;
  onboarding?: boolean;
  onContinue?: () => void;
}

export function AccountsPage({ hooks, onboarding = false, onContinue }: AccountsPageProps) {
  const { accounts } = hooks;
  const a = useStore(accounts.store);
  const connected = useAgent((s) => s.connected);
  const providers = useAgent((s) => s.providers);
  const models = useAgent((s) => s.models);
  const model = useAgent((s) => s.model);
  const modelsLoaded = useAgent((s) => s.modelsLoaded);
  const modelsError = useAgent((s) => s.modelsError);

  useEffect(() => {
    void accounts.refreshAuthEntries();
  }, [accounts, providers]);

  const signingIn = a.flow !== null || a.starting !== null;
  const pill = statusPill({ connected, providers, waitingFor: a.waitingFor, signingIn });
  const chatgpt = chatGptState(providers);
  const chatgptModels = models.filter((m) => m.providerID === CHATGPT);
  const goConnected = providers.some((p) => p.id === GO);
  const zenOn = a.authEntries?.some((e) => e.id === ZEN) === true;
  const rows = providerRows({ providers, models, model }, a.authEntries);
  const busy = a.savingKey || a.starting !== null || a.flow !== null;
  const ready = modelsLoaded && !modelsError && models.length > 0 && a.waitingFor === 0 && !busy;

  const modelOptions = models.map((m) => ({ value: modelKey(m), label: `${m.providerName} · ${m.name}` }));

  return (
    <div className="doc-page remote-page accounts-page">
      <div className="doc-header">
        <div className="doc-kicker">
          <Icon name="account" /> Modelos del agente
        </div>
        <h1 className="doc-title">{onboarding ? "Bienvenido a PellMorane" : "Cuentas de IA"}</h1>
        <Pill text={pill.text} tone={pill.tone} />
        <div className="doc-actions">
          <span className="doc-spacer" />
          <button type="button" className="button" title="Vuelve a leer las cuentas de opencode, por ejemplo si iniciaste sesión desde la terminal"
            onClick={() => void accounts.reloadModels()}>
            <Icon name="refresh" /> Recargar modelos
          </button>
        </div>
      </div>
      <div className="doc-section remote-section">
        <p>Usá solamente ChatGPT, solamente OpenCode o ambos. Conectar una sola cuenta alcanza; podés agregar la otra cuando quieras.</p>
        <p>OpenCode viene incluido como motor interno de PellMorane. Si elegís ChatGPT, no necesitás una cuenta ni una clave de OpenCode.</p>
        {modelsError ? (
          <div className="view-error">{`No se pudieron verificar tus cuentas: ${modelsError}. Usá «Recargar modelos» para reintentar.`}</div>
        ) : null}
        <p>Con tu suscripción de ChatGPT Plus o Pro el agente usa los modelos de OpenAI sin API key y sin pagar por token: consume los límites de uso de tu plan, los mismos que Codex.</p>

        <div className="remote-steps accounts-chatgpt">
          <h2><Icon name="sparkle" /> ChatGPT</h2>
          <ChatGptSection hooks={hooks} a={a} chatgpt={chatgpt} chatgptModels={chatgptModels} />
        </div>

        <GoSection hooks={hooks} a={a} goConnected={goConnected} zenOn={zenOn} busy={busy} />

        {models.length > 0 ? (
          <div className="remote-steps accounts-model">
            <h2><Icon name="sparkle" /> Modelo del agente</h2>
            <label htmlFor="account-model">Elegí el modelo que querés usar</label>
            <div id="account-model">
              <Select value={modelKey(model)} options={modelOptions} onChange={(value) => hooks.setModel(splitModelKey(value))} />
            </div>
          </div>
        ) : null}

        {onboarding ? (
          <div className="accounts-continue">
            <button type="button" className="button primary large" disabled={!ready} onClick={() => onContinue?.()}>
              <Icon name="arrow-right" /> Continuar con PellMorane
            </button>
            {!ready && !modelsError ? <p>Conectá al menos un proveedor para continuar.</p> : null}
          </div>
        ) : null}

        <ProvidersSection hooks={hooks} a={a} rows={rows} />

        <div className="remote-note">
          <Icon name="info" /> La sesión queda guardada en el opencode de esta PC, así que también la usan el celular, las rutinas y opencode en la terminal. Los audios del celular siguen necesitando una API key de OpenAI o Groq: la suscripción no incluye la API de transcripción.
        </div>
      </div>
    </div>
  );
}

// The accounts page: ChatGPT, OpenCode Go and Zen, the agent's model and the connected providers; also
// the onboarding screen's body.

import { useEffect, useState, type FormEvent } from "react";
import { useStore } from "zustand";

import { OUTSIDE_LINKS } from "../../base/outsideLinks";
import { modelKey, splitModelKey, useAgent, type ModelOption } from "../agent";
import { Icon, Select, Toggle } from "../widgets";
import type { AccountsApi } from "./accountsStore";
import {
  CHATGPT, GO, ZEN, busyPhrase, chatGptState, modelCountText, providerRows, statusPill, subscriptionText, type ProviderRow,
} from "./rows";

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

function Pill({ text, tone }: { text: string; tone: string }) {
  return <span className={`routine-pill${tone ? ` ${tone}` : ""}`}>{text}</span>;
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
  const zenFreeOnly = useAgent((s) => s.zenFreeOnly);
  const [key, setKey] = useState("");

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

  const submitKey = async (event: FormEvent) => {
    event.preventDefault();
    if (await accounts.connectGoKey(key, zenOn)) setKey("");
  };

  const disconnect = async () => {
    const what = chatgpt === "apiKey" ? "la API key de OpenAI" : "tu sesión de ChatGPT";
    const ok = await hooks.confirm("Desconectar",
      `Se borra ${what} de opencode en esta PC: el chat, el celular, las rutinas y opencode en la terminal dejan de usarla.`, "Desconectar");
    if (ok) await accounts.removeProvider(CHATGPT, "ChatGPT");
  };

  const reloadNow = async () => {
    const ok = await hooks.confirm("Recargar ahora",
      `Recargar opencode corta ${busyPhrase(a.waitingFor)}. Lo que ya hicieron queda, pero se detienen a mitad de la tarea.`, "Recargar y cortar");
    if (ok) await accounts.reloadModels(true);
  };

  const remove = async (row: ProviderRow) => {
    const extra = row.inUse ? " El chat lo está usando ahora: paso a otro modelo." : "";
    const ok = await hooks.confirm(`Quitar ${row.name}`,
      `Se borra ${row.credential} de opencode en esta PC: el chat, el celular, las rutinas y opencode en la terminal dejan de usarla.${extra} Si después lo querés de vuelta, vas a tener que ${row.restore}.`,
      "Quitar");
    if (ok) await accounts.removeProvider(row.id, row.name);
  };

  const signInButtons = (
    <div className="accounts-buttons">
      <button type="button" className="button primary" disabled={a.starting !== null || a.savingKey}
        onClick={() => void accounts.startChatGptSignIn("browser")}>
        <Icon name={a.starting === "browser" ? "loading" : "sign-in"} spin={a.starting === "browser"} /> Iniciar sesión con ChatGPT
      </button>
      <button type="button" className="button" disabled={a.starting !== null || a.savingKey}
        title="Para cuando el navegador de esta PC no puede volver a PellMorane" onClick={() => void accounts.startChatGptSignIn("device")}>
        <Icon name={a.starting === "device" ? "loading" : "key"} spin={a.starting === "device"} /> Con un código
      </button>
    </div>
  );

  let chatgptBody;
  if (a.waitingFor > 0) {
    chatgptBody = (
      <>
        <p>{`Listo. Para que el chat vea el cambio hay que recargar opencode, y eso cortaría ${busyPhrase(a.waitingFor)}. Lo hago solo apenas ${a.waitingFor === 1 ? "termine" : "terminen"}.`}</p>
        <div className="accounts-buttons">
          <button type="button" className="button" onClick={() => void reloadNow()}>
            <Icon name="debug-restart" /> Recargar ahora
          </button>
        </div>
      </>
    );
  } else if (a.flow?.method === "browser") {
    const url = a.flow.url;
    chatgptBody = (
      <>
        <p>Se abrió el navegador: iniciá sesión con tu cuenta de ChatGPT. Cuando termines, esto se actualiza solo.</p>
        <div className="accounts-buttons">
          <button type="button" className="button" onClick={() => hooks.openUrl(url)}>
            <Icon name="link-external" /> Abrir de nuevo
          </button>
          <button type="button" className="button" onClick={() => accounts.cancelSignIn()}>Cancelar</button>
        </div>
      </>
    );
  } else if (a.flow) {
    const { url, code } = a.flow;
    chatgptBody = (
      <>
        <p>Abrí la página en cualquier navegador (también sirve el del celular) y escribí este código:</p>
        <div className="accounts-code-line">
          <span className="accounts-code">{code ?? "—"}</span>
          {code ? (
            <button type="button" className="button" onClick={() => hooks.copyCode(code)}>
              <Icon name="copy" /> Copiar
            </button>
          ) : null}
        </div>
        <div className="accounts-buttons">
          <button type="button" className="button primary" onClick={() => hooks.openUrl(url)}>
            <Icon name="link-external" /> Abrir la página
          </button>
          <button type="button" className="button" onClick={() => accounts.cancelSignIn()}>Cancelar</button>
        </div>
        <p>Cuando apruebes el código, esto se actualiza solo.</p>
      </>
    );
  } else if (chatgpt === "subscription") {
    chatgptBody = (
      <>
        <p>{subscriptionText(chatgptModels.length)}</p>
        <div className="accounts-buttons">
          <button type="button" className="button primary" disabled={chatgptModels.length === 0} onClick={() => hooks.pickChatGptModel(chatgptModels)}>
            <Icon name="sparkle" /> Elegir un modelo de ChatGPT
          </button>
          <button type="button" className="button" onClick={() => void disconnect()}>
            <Icon name="sign-out" /> Cerrar sesión
          </button>
        </div>
      </>
    );
  } else {
    chatgptBody = (
      <>
        <p>
          {chatgpt === "apiKey"
            ? "OpenAI está conectado con una API key, que se cobra por token. Si iniciás sesión con ChatGPT, la suscripción reemplaza a la API key."
            : `Iniciá sesión con la misma cuenta que usás en ${OUTSIDE_LINKS.chatgptSite}. Se abre el navegador y, cuando aceptás, los modelos aparecen en el chat.`}
        </p>
        {signInButtons}
        {chatgpt === "apiKey" ? (
          <button type="button" className="button" onClick={() => void disconnect()}>
            <Icon name="trash" /> Quitar la API key
          </button>
        ) : null}
      </>
    );
  }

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
          {chatgptBody}
        </div>

        <div className="remote-steps accounts-go">
          <h2>
            <Icon name="key" /> OpenCode Go {goConnected ? <Pill text="Conectado" tone="ok" /> : null}
          </h2>
          <p>Conectá tu propia API key del plan OpenCode Go. No necesitás una cuenta de ChatGPT.</p>
          <form className="accounts-key-form" onSubmit={(event) => void submitKey(event)}>
            <label htmlFor="opencode-key">API key de OpenCode Go</label>
            <input id="opencode-key" type="password" autoComplete="off" spellCheck={false} value={key} disabled={a.savingKey}
              placeholder={goConnected ? "Pegá una nueva clave para reemplazarla" : "Pegá tu API key"} onChange={(event) => setKey(event.target.value)} />
            <button type="submit" className="button primary" disabled={key.trim() === "" || busy}>
              <Icon name={a.savingKey ? "loading" : "plug"} spin={a.savingKey} />{" "}
              {a.savingKey ? "Verificando…" : goConnected ? "Reemplazar clave" : "Conectar OpenCode"}
            </button>
          </form>
          <Toggle on={zenOn} label="Incluir OpenCode Zen (pago por token)" disabled={!goConnected || a.savingZen || busy}
            onChange={(on) => void accounts.setZen(on)} />
          <p>Zen usa la misma clave y suma modelos de pago por token, aparte de tu plan Go. Los modelos gratuitos de Zen no consumen saldo.</p>
          {zenOn ? (
            <Toggle on={zenFreeOnly} label={zenFreeOnly ? "Solo modelos gratuitos de Zen" : "Todos los modelos de Zen"}
              onChange={(on) => hooks.setZenFreeOnly(on)} />
          ) : null}
          <div className="accounts-buttons">
            <button type="button" className="button" onClick={() => hooks.openUrl(OUTSIDE_LINKS.opencodeConsole)}>
              <Icon name="link-external" /> Abrir consola de OpenCode
            </button>
          </div>
          <p>La clave se verifica antes de guardarla, sin generar mensajes ni consumir tokens.</p>
        </div>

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

        {rows.length > 0 ? (
          <div className="remote-steps accounts-providers">
            <h2><Icon name="plug" /> Proveedores conectados</h2>
            <p>Cada proveedor suma sus modelos al selector del chat. Quitar uno borra su credencial de opencode en esta PC.</p>
            <ul className="accounts-list">
              {rows.map((row) => (
                <li key={row.id}>
                  <div className="accounts-name">
                    {row.name} {row.inUse ? <Pill text="en uso" tone="busy" /> : null}
                  </div>
                  <div className="accounts-detail">{`${row.how} · ${row.listed ? modelCountText(row.models) : "sin modelos disponibles"}`}</div>
                  {row.hint ? <div className="accounts-hint">{row.hint}</div> : null}
                  {row.removable ? (
                    <button type="button" className="button" disabled={a.removing !== null} onClick={() => void remove(row)}>
                      <Icon name={a.removing === row.id ? "loading" : "trash"} spin={a.removing === row.id} /> Quitar
                    </button>
                  ) : null}
                </li>
              ))}
            </ul>
          </div>
        ) : null}

        <div className="remote-note">
          <Icon name="info" /> La sesión queda guardada en el opencode de esta PC, así que también la usan el celular, las rutinas y opencode en la terminal. Los audios del celular siguen necesitando una API key de OpenAI o Groq: la suscripción no incluye la API de transcripción.
        </div>
      </div>
    </div>
  );
}

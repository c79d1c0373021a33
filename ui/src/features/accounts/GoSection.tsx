// The OpenCode Go section of the accounts page: its API key (checked before it is kept) and Zen.
import { useState, type FormEvent } from "react";

import { OUTSIDE_LINKS } from "../../base/outsideLinks";
import { useAgent } from "../agent";
import { Icon, Toggle } from "../widgets";
import type { AccountsPageHooks } from "./AccountsPage";
import type { AccountsState } from "./accountsStore";
import { Pill } from "./Pill";

export interface GoSectionProps {
  hooks: AccountsPageHooks;
  a: AccountsState;
  goConnected: boolean;
  zenOn: boolean;
  // Something else runs: a key saved, a sign-in.
  busy: boolean;
}

export function GoSection({ hooks, a, goConnected, zenOn, busy }: GoSectionProps) {
  const { accounts } = hooks;
  const zenFreeOnly = useAgent((s) => s.zenFreeOnly);
  const [key, setKey] = useState("");
  const submitKey = async (event: FormEvent) => {
    event.preventDefault();
    if (await accounts.connectGoKey(key, zenOn)) setKey("");
  };
  return (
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
  );
}

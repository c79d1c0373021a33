// The ChatGPT section of the accounts page: sign in (in the browser or with a code), the sign-in under
// way, the subscription's models, or the wait for agents at work before opencode reloads.
import { OUTSIDE_LINKS } from "../../base/outsideLinks";
import type { ModelOption } from "../agent";
import { Icon } from "../widgets";
import type { AccountsPageHooks } from "./AccountsPage";
import type { AccountsState } from "./accountsStore";
import { chatGptStep, disconnectConfirmation, reloadConfirmation, type Confirmation } from "./chatGptStep";
import { CHATGPT, busyPhrase, subscriptionText, type ChatGptState } from "./rows";

export interface ChatGptSectionProps {
  hooks: AccountsPageHooks;
  a: AccountsState;
  chatgpt: ChatGptState;
  chatgptModels: ModelOption[];
}

export function ChatGptSection({ hooks, a, chatgpt, chatgptModels }: ChatGptSectionProps) {
  const { accounts } = hooks;
  const ask = (c: Confirmation) => hooks.confirm(c.title, c.message, c.label);
  const disconnect = async () => {
    if (await ask(disconnectConfirmation(chatgpt))) await accounts.removeProvider(CHATGPT, "ChatGPT");
  };
  const reloadNow = async () => {
    if (await ask(reloadConfirmation(a.waitingFor))) await accounts.reloadModels(true);
  };
  const step = chatGptStep(a, chatgpt);
  if (step === "waiting") {
    return (
      <>
        <p>{`Listo. Para que el chat vea el cambio hay que recargar opencode, y eso cortaría ${busyPhrase(a.waitingFor)}. Lo hago solo apenas ${a.waitingFor === 1 ? "termine" : "terminen"}.`}</p>
        <div className="accounts-buttons">
          <button type="button" className="button" onClick={() => void reloadNow()}>
            <Icon name="debug-restart" /> Recargar ahora
          </button>
        </div>
      </>
    );
  }
  if (step === "browser" && a.flow) {
    const url = a.flow.url;
    return (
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
  }
  if (step === "device" && a.flow) {
    const { url, code } = a.flow;
    return (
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
  }
  if (step === "subscription") {
    return (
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
  }
  return (
    <>
      <p>
        {chatgpt === "apiKey"
          ? "OpenAI está conectado con una API key, que se cobra por token. Si iniciás sesión con ChatGPT, la suscripción reemplaza a la API key."
          : `Iniciá sesión con la misma cuenta que usás en ${OUTSIDE_LINKS.chatgptSite}. Se abre el navegador y, cuando aceptás, los modelos aparecen en el chat.`}
      </p>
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
      {chatgpt === "apiKey" ? (
        <button type="button" className="button" onClick={() => void disconnect()}>
          <Icon name="trash" /> Quitar la API key
        </button>
      ) : null}
    </>
  );
}

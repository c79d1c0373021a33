import { describe, expect, it } from "vitest";

import { chatGptStep, disconnectConfirmation, reloadConfirmation, removeConfirmation, type ChatGptStep } from "./chatGptStep";
import type { AccountsState } from "./accountsStore";
import type { ChatGptState } from "./rows";

describe("the step the ChatGPT section shows", () => {
  const browser = { method: "browser" as const, url: "https://auth", code: null };
  const device = { method: "device" as const, url: "https://auth/device", code: "AB-12" };
  it.each<[string, Pick<AccountsState, "waitingFor" | "flow">, ChatGptState, ChatGptStep]>([
    ["nothing connected: the offer to sign in", { waitingFor: 0, flow: null }, "none", "signIn"],
    ["an API key: the offer to sign in beside it", { waitingFor: 0, flow: null }, "apiKey", "signIn"],
    ["signed in with the subscription", { waitingFor: 0, flow: null }, "subscription", "subscription"],
    ["signing in in the browser", { waitingFor: 0, flow: browser }, "none", "browser"],
    ["signing in with a code", { waitingFor: 0, flow: device }, "apiKey", "device"],
    ["agents at work hold the reload back, before anything else", { waitingFor: 2, flow: browser }, "subscription", "waiting"],
  ])("%s", (_, a, chatgpt, step) => {
    expect(chatGptStep(a, chatgpt)).toBe(step);
  });
});

describe("what the page asks before it cuts or removes", () => {
  it.each<[string, () => { title: string; message: string; label: string }, string, string]>([
    ["signing out of ChatGPT", () => disconnectConfirmation("subscription"), "Desconectar",
      "Se borra tu sesión de ChatGPT de opencode en esta PC: el chat, el celular, las rutinas y opencode en la terminal dejan de usarla."],
    ["removing OpenAI's API key", () => disconnectConfirmation("apiKey"), "Desconectar",
      "Se borra la API key de OpenAI de opencode en esta PC: el chat, el celular, las rutinas y opencode en la terminal dejan de usarla."],
    ["reloading past one agent at work", () => reloadConfirmation(1), "Recargar y cortar",
      "Recargar opencode corta al agente que está trabajando. Lo que ya hicieron queda, pero se detienen a mitad de la tarea."],
    ["removing the provider the chat uses", () => removeConfirmation({ name: "Go", credential: "la API key de Go", restore: "volver a cargar la clave", inUse: true }), "Quitar",
      "Se borra la API key de Go de opencode en esta PC: el chat, el celular, las rutinas y opencode en la terminal dejan de usarla. El chat lo está usando ahora: paso a otro modelo. Si después lo querés de vuelta, vas a tener que volver a cargar la clave."],
  ])("%s", (_, make, label, message) => {
    const asked = make();
    expect([asked.label, asked.message]).toEqual([label, message]);
  });
});

import { describe, expect, it } from "vitest";

import { LINUX_TEXTS } from "../../base/linuxTexts";
import type { AuthEntry } from "../../bridge/accounts";
import type { ModelOption, ProviderOption } from "../agent";
import {
  PORT_BUSY, SIGN_IN_ABANDONED, busyUnion, deviceCode, modelDescription, providerRows, signInErrorText, statusPill, subscriptionText,
} from "./rows";

const provider = (id: string, extra: Partial<ProviderOption> = {}): ProviderOption => ({ id, name: id.toUpperCase(), oauth: false, source: "custom", env: [], ...extra });
const model = (providerID: string, modelID: string): ModelOption => ({
  providerID, providerName: providerID, modelID, name: modelID, reasoning: false, image: false, variants: [], contextLimit: 0,
});

describe("provider rows", () => {
  const providers = [
    provider("openai", { name: "OpenAI", oauth: true, source: "custom" }),
    provider("opencode-go", { name: "OpenCode Go", source: "api" }),
    provider("envy", { name: "Envy", source: "env", env: ["ENVY_API_KEY", "OTHER"] }),
    provider("bare-env", { name: "Bare", source: "env", env: [] }),
    provider("cfg", { name: "Configurado", source: "config" }),
    provider("opencode", { name: "OpenCode", source: "custom" }),
  ];
  const models = [model("openai", "a"), model("openai", "b"), model("opencode-go", "g"), model("envy", "e")];
  const current = { providerID: "opencode-go", modelID: "g" };

  it.each<[string, string, AuthEntry[] | null, Partial<ReturnType<typeof providerRows>[number]>]>([
    ["oauth from the provider's flag", "openai", null,
      { name: "OpenAI", how: "Suscripción de ChatGPT", credential: "tu sesión de OpenAI", restore: "volver a iniciar sesión", models: 2, removable: true, hint: null, inUse: false }],
    ["api key from the provider's source, in use", "opencode-go", null,
      { how: "API key guardada", credential: "la API key de OpenCode Go", restore: "volver a cargar la clave", models: 1, removable: true, inUse: true }],
    ["env with a variable name", "envy", null,
      { how: "Variable de entorno ENVY_API_KEY", hint: LINUX_TEXTS.envProviderHint, removable: false, credential: "la credencial de Envy" }],
    ["env without a variable name", "bare-env", null, { how: "Variable de entorno", hint: LINUX_TEXTS.envProviderHint, listed: true, models: 0 }],
    ["config", "cfg", null, { how: "Configurado en opencode.json", hint: "Para quitarlo, sacalo del opencode.json global o del proyecto.", removable: false }],
    ["built in, named Zen", "opencode", null, { name: "OpenCode Zen", how: "Incluido en opencode", removable: false }],
    ["an env provider with a stored entry is removable", "envy", [{ id: "envy", kind: "api" }], { how: "API key guardada", removable: true, hint: null }],
    ["the entry's kind wins over the provider's flag", "openai", [{ id: "openai", kind: "api" }], { how: "API key guardada", removable: true }],
    ["known entries: no entry, not removable", "opencode-go", [], { how: "API key guardada", removable: false }],
    ["an entry of another kind", "cfg", [{ id: "cfg", kind: "wellknown" }], { how: "Credencial guardada", credential: "la credencial de Configurado", removable: true }],
    ["an entry without a listed provider", "ghost", [{ id: "ghost", kind: "oauth" }],
      { name: "ghost", how: "Sesión iniciada", listed: false, models: 0, removable: true, credential: "tu sesión de ghost" }],
  ])("%s", (_, id, entries, want) => {
    const row = providerRows({ providers, models, model: current }, entries).find((r) => r.id === id);
    expect(row).toMatchObject(want);
  });

  it("lists each id once, sorted by name with Spanish collation", () => {
    const rows = providerRows(
      { providers: [provider("z", { name: "Zeta" }), provider("n", { name: "ñandú" }), provider("e", { name: "Ébano" }), provider("a", { name: "avión" })], models: [], model: current },
      [{ id: "z", kind: "api" }, { id: "o", kind: "api" }, { id: "o", kind: "oauth" }],
    );
    expect(rows.map((r) => r.name)).toEqual(["avión", "Ébano", "ñandú", "o", "Zeta"]);
    expect(rows.find((r) => r.id === "o")?.how).toBe("API key guardada");
  });
});

describe("status pill", () => {
  const subscription = [provider("openai", { oauth: true })];
  const apiKey = [provider("openai")];
  it.each([
    ["connecting", { connected: false, providers: [], waitingFor: 0, signingIn: false }, "Conectando con opencode…", ""],
    ["waiting beats signing in", { connected: true, providers: subscription, waitingFor: 2, signingIn: true }, "Esperando para recargar", "warn"],
    ["signing in", { connected: false, providers: apiKey, waitingFor: 0, signingIn: true }, "Iniciando sesión…", "busy"],
    ["subscription", { connected: true, providers: subscription, waitingFor: 0, signingIn: false }, "ChatGPT conectado", "ok"],
    ["api key", { connected: true, providers: apiKey, waitingFor: 0, signingIn: false }, "OpenAI con API key", ""],
    ["nothing", { connected: true, providers: [provider("opencode-go")], waitingFor: 0, signingIn: false }, "ChatGPT sin conectar", ""],
  ])("%s", (_, source, text, tone) => {
    expect(statusPill(source)).toEqual({ text, tone });
  });
});

describe("sign-in texts", () => {
  it.each([
    ["Go to https://auth.openai.com/codex/device and enter code: ABCD-1234", "ABCD-1234"],
    ["CODE:XY9 then wait", "XY9"],
    ["Enter the code shown", null],
    [undefined, null],
  ])("device code of %j", (instructions, want) => {
    expect(deviceCode(instructions)).toBe(want);
  });

  it.each<["browser" | "device", string, string]>([
    ["browser", "listen EADDRINUSE: address already in use 127.0.0.1:1455", PORT_BUSY],
    ["browser", "port 1455 taken", PORT_BUSY],
    ["device", "port 1455 taken", "port 1455 taken"],
    ["device", "unexpected SERVER error", SIGN_IN_ABANDONED],
    ["browser", "Unexpected server error", SIGN_IN_ABANDONED],
    ["browser", "sin red", "sin red"],
  ])("%s failing with %j", (method, text, want) => {
    expect(signInErrorText(method, text)).toBe(want);
  });
});

it("counts working agents as the union of the store's and the program's", () => {
  const statuses = { a: { type: "busy" as const }, b: { type: "idle" as const }, c: { type: "retry" as const } };
  expect(busyUnion(statuses, [])).toBe(2);
  expect(busyUnion(statuses, ["a", "d", "d"])).toBe(3);
  expect(busyUnion({}, ["b"])).toBe(1);
});

it("words the model counts and descriptions", () => {
  expect(subscriptionText(1)).toBe("Conectado con tu suscripción: 1 modelo disponible en el selector del chat.");
  expect(subscriptionText(3)).toBe("Conectado con tu suscripción: 3 modelos disponibles en el selector del chat.");
  expect(modelDescription({ reasoning: true, image: true, contextLimit: 272_000 })).toBe("razona · imágenes · 272 k de contexto");
  expect(modelDescription({ reasoning: false, image: false, contextLimit: 1_050_000 })).toBe("1,1 M de contexto");
  expect(modelDescription({ reasoning: false, image: false, contextLimit: 0 })).toBe("");
});

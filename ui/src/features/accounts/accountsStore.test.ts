import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { AuthEntry } from "../../bridge/accounts";
import { MemoryStorage } from "../../bridge/testing/memoryStorage";
import { createAgent } from "../agent";
import { FakeOpencode, httpError } from "../agent/testing/fakeOpencode";
import { PORT_BUSY } from "./rows";
import { createAccounts, type AccountsDeps } from "./accountsStore";

const PROVIDERS = {
  providers: [
    { id: "openai", name: "OpenAI", source: "custom", options: { apiKey: "opencode-oauth-dummy-key" }, models: { "gpt-a": { id: "gpt-a", name: "GPT A" } } },
    { id: "opencode-go", name: "OpenCode Go", source: "api", models: { kimi: { id: "kimi", name: "Kimi" }, glm: { id: "glm", name: "GLM" } } },
  ],
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("window", { localStorage: new MemoryStorage() });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function world(over: Partial<AccountsDeps> = {}) {
  const oc = new FakeOpencode();
  oc.on("GET /config/providers", PROVIDERS).on("POST /global/dispose", true).on("PUT /auth/opencode-go", true);
  const agent = createAgent({
    opencode: oc.opencode, load: (_n, f) => f, save: () => {}, inDesktopApp: () => true, remoteSetPrefs: async () => {},
    showError: () => {}, showInfo: () => {}, now: () => Date.now(), pageHidden: () => false,
  });
  const log: string[] = [];
  const calls: string[] = [];
  let live: string[] = [];
  let entries: AuthEntry[] = [];
  const note = (kind: string) => (title: string, detail?: string) => void log.push(detail === undefined ? `${kind} ${title}` : `${kind} ${title}: ${detail}`);
  const accounts = createAccounts({
    agent: { store: agent.store, loadAgentConfig: agent.loadAgentConfig, setModel: agent.setModel, dropProvider: agent.dropProvider },
    opencodeRequest: (method, path, body) => oc.opencode.opencodeRequest(method, path, body),
    inDesktopApp: () => true,
    authEntries: async () => {
      calls.push("auth_entries");
      return entries;
    },
    validateOpencodeKey: async (key) => void calls.push(`validate ${key}`),
    setOpencodeZen: async (enabled) => void calls.push(`zen ${enabled}`),
    liveBusySessions: async () => live,
    openUrl: async (url) => void calls.push(`open ${url}`),
    cancelBrowserSignIn: async () => void calls.push("cancel 1455"),
    notify: { info: note("info"), success: note("success"), error: note("error") },
    ...over,
  });
  return {
    oc, agent, accounts, log, calls, get: accounts.store.getState,
    setLive: (ids: string[]) => void (live = ids),
    setEntries: (list: AuthEntry[]) => void (entries = list),
    disposes: () => oc.requests("POST /global/dispose").length,
  };
}

describe("reloading the models", () => {
  it("waits for the working agents with one toast and one timer, then disposes and reloads", async () => {
    const w = world();
    w.agent.store.setState({ statuses: { s1: { type: "busy" } } });
    w.setLive(["s2", "s1"]);
    await w.accounts.reloadModels();
    expect(w.get().waitingFor).toBe(2);
    expect(w.log).toEqual(["info Los modelos nuevos aparecen en un rato: Espero a que terminen los 2 agentes que están trabajando para no cortarlos."]);
    // A second change while waiting: no second toast, still one timer.
    await w.accounts.reloadModels();
    expect(w.log).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(1);
    w.setLive(["s1"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.get().waitingFor).toBe(1);
    expect(w.disposes()).toBe(0);
    w.agent.store.setState({ statuses: { s1: { type: "idle" } } });
    w.setLive([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.get().waitingFor).toBe(0);
    expect(w.disposes()).toBe(1);
    expect(w.oc.requests("GET /config/providers")).toHaveLength(1);
    expect(w.agent.store.getState().models.map((m) => m.modelID)).toEqual(["gpt-a", "kimi", "glm"]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("forced, disposes at once and drops the pending timer", async () => {
    const w = world();
    w.setLive(["s1"]);
    await w.accounts.reloadModels();
    expect(vi.getTimerCount()).toBe(1);
    await w.accounts.reloadModels(true);
    expect(w.disposes()).toBe(1);
    expect(w.get().waitingFor).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("lets only the newest reload act when an older one's count comes later", async () => {
    let release: (ids: string[]) => void = () => {};
    const w = world({ liveBusySessions: () => new Promise((resolve) => (release = resolve)) });
    const older = w.accounts.reloadModels();
    const releaseOlder = release;
    await w.accounts.reloadModels(true);
    releaseOlder(["s1", "s2"]);
    await older;
    expect(w.get().waitingFor).toBe(0);
    expect(w.log).toEqual([]);
    expect(w.disposes()).toBe(1);
  });

  it("counts a failed read of the program's sessions as none", async () => {
    const w = world({ liveBusySessions: async () => Promise.reject(new Error("sin relay")) });
    expect(await w.accounts.countBusyAgents()).toBe(0);
    w.agent.store.setState({ statuses: { s1: { type: "retry" } } });
    expect(await w.accounts.countBusyAgents()).toBe(1);
  });
});

describe("the OpenCode Go key", () => {
  it.each(["", "   ", "sk go", "sk\tgo"])("refuses %j before any command", async (text) => {
    const w = world();
    expect(await w.accounts.connectGoKey(text, false)).toBe(false);
    expect(w.log).toEqual(["error Revisá la clave: Pegá tu API key de OpenCode, sin espacios."]);
    expect(w.calls).toEqual([]);
    expect(w.oc.seen).toEqual([]);
  });

  it.each([
    [false, ["validate sk-go", "auth_entries"], "success OpenCode Go conectado: Tu clave quedó guardada. No necesitás conectar ChatGPT."],
    [true, ["validate sk-go", "zen true", "auth_entries"], "success OpenCode Go conectado: Tu clave quedó guardada y Zen también quedó activado."],
  ])("with Zen %s stores the trimmed key and renews Zen only when on", async (zen, wantCalls, wantToast) => {
    const w = world();
    expect(await w.accounts.connectGoKey("  sk-go \n", zen)).toBe(true);
    expect(w.calls).toEqual(wantCalls);
    expect(w.oc.requests("PUT /auth/opencode-go").map((s) => s.body)).toEqual([{ type: "api", key: "sk-go" }]);
    expect(w.disposes()).toBe(1);
    expect(w.log).toEqual([wantToast]);
    expect(w.get().savingKey).toBe(false);
  });

  it("reports a rejected key with the program's text and stores nothing", async () => {
    const w = world({ validateOpencodeKey: async () => Promise.reject(new Error("OpenCode Go rechazó la clave. Revisá que sea de una cuenta con Go activo")) });
    expect(await w.accounts.connectGoKey("sk-go", false)).toBe(false);
    expect(w.log).toEqual(["error No se pudo conectar OpenCode Go: OpenCode Go rechazó la clave. Revisá que sea de una cuenta con Go activo"]);
    expect(w.oc.requests("PUT /auth/opencode-go")).toEqual([]);
    expect(w.get().savingKey).toBe(false);
  });

  it("reports a refused Zen switch with its title", async () => {
    const w = world({ setOpencodeZen: async () => Promise.reject(new Error("Primero conectá tu clave de OpenCode Go")) });
    await w.accounts.setZen(true);
    expect(w.log).toEqual(["error No se pudo activar OpenCode Zen: Primero conectá tu clave de OpenCode Go"]);
    expect(w.get().savingZen).toBe(false);
  });
});

describe("signing in to ChatGPT", () => {
  it("opens the browser page, waits for the callback, then reloads", async () => {
    const w = world();
    let finish: () => void = () => {};
    w.oc.on("POST /provider/openai/oauth/authorize", { url: "https://auth.openai.com/x", method: "auto", instructions: "" });
    w.oc.on("POST /provider/openai/oauth/callback", () => new Promise((resolve) => (finish = () => resolve(true))));
    const running = w.accounts.startChatGptSignIn("browser");
    expect(w.get().starting).toBe("browser");
    await vi.waitFor(() => expect(w.get().flow).toEqual({ method: "browser", url: "https://auth.openai.com/x", code: null }));
    expect(w.get().starting).toBeNull();
    expect(w.calls).toContain("open https://auth.openai.com/x");
    expect(w.oc.requests("POST /provider/openai/oauth/callback").map((s) => s.body)).toEqual([{ method: 0 }]);
    finish();
    await running;
    expect(w.get().flow).toBeNull();
    expect(w.log).toEqual(["success ChatGPT conectado: Ya podés elegir sus modelos en el chat."]);
    expect(w.disposes()).toBe(1);
  });

  it("says when the browser would not open, and keeps the flow with its link on the page", async () => {
    const w = world({ openUrl: () => Promise.reject("xdg-open: no method available for opening 'https://auth.openai.com/x'") });
    w.oc.on("POST /provider/openai/oauth/authorize", { url: "https://auth.openai.com/x", method: "auto", instructions: "" });
    w.oc.on("POST /provider/openai/oauth/callback", () => new Promise(() => {}));
    void w.accounts.startChatGptSignIn("browser");
    await vi.waitFor(() => expect(w.log).toEqual([
      "error No se pudo abrir el navegador: xdg-open: no method available for opening 'https://auth.openai.com/x'",
    ]));
    expect(w.get().flow).toEqual({ method: "browser", url: "https://auth.openai.com/x", code: null });
  });

  it("takes the device code from the instructions and never opens the browser", async () => {
    const w = world();
    w.oc.on("POST /provider/openai/oauth/authorize", { url: "https://auth.openai.com/device", instructions: "Enter code: QW-12" });
    w.oc.on("POST /provider/openai/oauth/callback", { hang: true });
    void w.accounts.startChatGptSignIn("device");
    await vi.waitFor(() => expect(w.get().flow?.code).toBe("QW-12"));
    expect(w.oc.requests("POST /provider/openai/oauth/authorize").map((s) => s.body)).toEqual([{ method: 1 }]);
    w.accounts.cancelSignIn();
    expect(w.get().flow).toBeNull();
    expect(w.calls.filter((c) => c.startsWith("open") || c.startsWith("cancel"))).toEqual([]);
  });

  it("cancelling a browser sign-in frees the port, and its late failure shows nothing", async () => {
    const w = world();
    let fail: () => void = () => {};
    w.oc.on("POST /provider/openai/oauth/authorize", { url: "https://auth.openai.com/x" });
    w.oc.on("POST /provider/openai/oauth/callback", () => new Promise((resolve) => (fail = () => resolve(httpError(500, "Unexpected server error")))));
    const running = w.accounts.startChatGptSignIn("browser");
    await vi.waitFor(() => expect(w.get().flow).not.toBeNull());
    w.accounts.cancelSignIn();
    expect(w.calls).toContain("cancel 1455");
    fail();
    await running;
    expect(w.log).toEqual([]);
    expect(w.get()).toMatchObject({ flow: null, starting: null });
  });

  it("a replaced sign-in's answers are ignored; the newest one's failure is mapped", async () => {
    const w = world();
    const answers: Array<(v: unknown) => void> = [];
    w.oc.on("POST /provider/openai/oauth/authorize", () => new Promise((resolve) => answers.push(resolve)));
    const first = w.accounts.startChatGptSignIn("browser");
    const second = w.accounts.startChatGptSignIn("browser");
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[0]!({ url: "https://old" });
    await first;
    expect(w.get().flow).toBeNull();
    answers[1]!(httpError(500, "listen EADDRINUSE 127.0.0.1:1455"));
    await second;
    expect(w.log).toEqual([`error No se pudo conectar ChatGPT: ${PORT_BUSY}`]);
    expect(w.calls.filter((c) => c.startsWith("open"))).toEqual([]);
  });
});

describe("removing a provider", () => {
  it("removing the model's provider switches the chat and says so; the last one asks to connect", async () => {
    const w = world();
    w.oc.on("DELETE /auth/opencode-go", true).on("DELETE /auth/openai", true);
    await w.agent.loadAgentConfig();
    w.agent.setModel({ providerID: "opencode-go", modelID: "kimi" });
    // What opencode answers once the credential is gone.
    w.oc.on("GET /config/providers", { providers: [PROVIDERS.providers[0]] });
    await w.accounts.removeProvider("opencode-go", "OpenCode Go");
    expect(w.agent.store.getState().model).toEqual({ providerID: "openai", modelID: "gpt-a" });
    expect(w.agent.store.getState().providers.map((p) => p.id)).toEqual(["openai"]);
    expect(w.log).toEqual(["info El chat ahora usa gpt-a: El proveedor del modelo anterior se quitó.", "info OpenCode Go quitado"]);
    w.log.length = 0;
    w.oc.on("GET /config/providers", { providers: [] });
    await w.accounts.removeProvider("openai", "ChatGPT");
    expect(w.log).toEqual(["info Conectá una cuenta para usar el agente: El proveedor del modelo anterior se quitó.", "info ChatGPT quitado"]);
    expect(w.get().removing).toBeNull();
  });

  it("percent-encodes the id and reports a failure with the name", async () => {
    const w = world();
    w.oc.on("DELETE /auth/a%2Fb", httpError(500, "no se pudo"));
    await w.accounts.removeProvider("a/b", "Raro");
    expect(w.oc.requests("DELETE /auth/a%2Fb")).toHaveLength(1);
    expect(w.log).toEqual(["error No se pudo quitar Raro: no se pudo"]);
  });
});

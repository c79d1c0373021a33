import { describe, expect, it } from "vitest";

import { DRAFT_SESSION } from "../../base/storageKeys";
import type { OutPart } from "../../common/agent/conversation";
import { SEND_MODEL_NOT_OFFERED, SEND_NO_MODELS, promptRequest, sendRefusal, withNewSession } from "./sending";
import { initialAgentState } from "./storedState";
import type { AgentState, ModelOption, Session } from "../../common/agent/types";

const OPTION: ModelOption = {
  providerID: "openai", providerName: "OpenAI", modelID: "m", name: "M", reasoning: true, image: false, variants: ["high"], contextLimit: 1000,
};
const base: AgentState = {
  ...initialAgentState({ load: <T,>(_n: string, fallback: T) => fallback }),
  modelsLoaded: true, models: [OPTION], model: { providerID: "openai", modelID: "m" }, agentName: "build",
};

describe("when a message may not go", () => {
  it.each<[string, Partial<AgentState>, string | null]>([
    ["the models are not read yet", { modelsLoaded: false }, SEND_NO_MODELS],
    ["reading the models failed", { modelsError: "sin red" }, SEND_NO_MODELS],
    ["the chosen model is not offered", { model: { providerID: "openai", modelID: "otro" } }, SEND_MODEL_NOT_OFFERED],
    ["an offered model: it goes", {}, null],
  ])("%s", (_, over, refusal) => {
    expect(sendRefusal({ ...base, ...over })).toBe(refusal);
  });
});

describe("the request a message makes", () => {
  const file: OutPart = { type: "file", mime: "text/plain", url: "file:///p/a.ts", filename: "a.ts" };
  const text: OutPart = { type: "text", text: "contexto" };

  it.each<[string, Partial<AgentState>, string, string, Record<string, unknown>]>([
    ["a prompt goes with its trimmed text first", {}, "  hola  ", "/prompt_async",
      { model: { providerID: "openai", modelID: "m" }, agent: "build", parts: [{ type: "text", text: "hola" }, text, file] }],
    ["a prompt with the model's chosen effort", { variants: { "openai/m": "high" } }, "hola", "/prompt_async",
      { model: { providerID: "openai", modelID: "m" }, agent: "build", variant: "high", parts: [{ type: "text", text: "hola" }, text, file] }],
    ["an effort the model no longer has is left out", { variants: { "openai/m": "max" } }, "", "/prompt_async",
      { model: { providerID: "openai", modelID: "m" }, agent: "build", parts: [text, file] }],
    ["a known slash command goes with the files alone", { commands: [{ name: "init" }] }, "/init rápido", "/command",
      { command: "init", arguments: "rápido", agent: "build", model: "openai/m", parts: [file] }],
    ["an unknown slash command is a prompt", {}, "/nada", "/prompt_async",
      { model: { providerID: "openai", modelID: "m" }, agent: "build", parts: [{ type: "text", text: "/nada" }, text, file] }],
  ])("%s", (_, over, message, path, body) => {
    const s = { ...base, ...over };
    expect(promptRequest(s, message, [text, file], s.commands)).toEqual({ path, body });
  });
});

describe("a draft's first message makes a session", () => {
  const session: Session = { id: "n", title: "nueva", time: { created: 5, updated: 5 } };
  it.each<[string, string[], string[]]>([
    ["it takes the draft's tab", ["a", DRAFT_SESSION, "b"], ["a", "n", "b"]],
    ["without a draft it opens last", ["a"], ["a", "n"]],
  ])("%s", (_, open, after) => {
    const change = withNewSession({ ...base, openSessionIds: open, sessions: [{ id: "a", title: "a", time: { created: 1, updated: 1 } }] }, session);
    expect([change.activeSessionId, change.openSessionIds, change.sessions?.map((s) => s.id), change.views?.n?.messages]).toEqual(["n", after, ["n", "a"], []]);
  });
});

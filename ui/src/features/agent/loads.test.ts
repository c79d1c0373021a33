import { describe, expect, it } from "vitest";

import { MODELS_NOT_LOADED, configChange, olderPage, type ConfigAnswers } from "./loads";
import { initialAgentState } from "./storedState";
import type { Message } from "../../common/agent/types";

const message = (id: string): Message => ({ info: { id, sessionID: "s", role: "user", time: { created: 0 } }, parts: [] });
const ids = (list: readonly Message[]) => list.map((m) => m.info.id).join(" ");
const list = (names: string) => names.split(" ").filter(Boolean).map(message);

describe("an older page of a conversation", () => {
  it.each<[string, string, string, number, string, boolean]>([
    ["the page just before the first one shown, more left", "a b c d e f", "e f", 2, "c d e f", true],
    ["the last page reaches the start", "a b c d e f", "c d e f", 2, "a b c d e f", false],
    ["a shorter rest than a page", "a b c", "b c", 5, "a b c", false],
    ["the first shown is not in the whole list: the list's end", "a b c d", "x", 2, "c d x", true],
    ["nothing shown yet: the last page", "a b c d", "", 3, "b c d", true],
  ])("%s", (_, full, shown, page, after, more) => {
    const next = olderPage(list(full), list(shown), page);
    expect([ids(next.messages), next.hasMore]).toEqual([after, more]);
  });
});

describe("what the configuration's answers change", () => {
  const state = { ...initialAgentState({ load: <T,>(_n: string, fallback: T) => fallback }), model: { providerID: "openai", modelID: "gone" } };
  const ok = (value: unknown): PromiseSettledResult<unknown> => ({ status: "fulfilled", value });
  const failed = (reason: unknown): PromiseSettledResult<unknown> => ({ status: "rejected", reason });
  const answers = (over: Partial<ConfigAnswers>): ConfigAnswers => ({
    providers: ok({ providers: [{ id: "openai", name: "OpenAI", source: "api", models: { m: { id: "m" } } }] }),
    agents: ok([{ name: "build" }, { name: "general", mode: "subagent" }, { name: "x", hidden: true }]),
    commands: ok([{ name: "init" }]),
    permissions: ok([]),
    questions: ok([]),
    ...over,
  });

  it("offers the models, moves a model no longer offered to one that is, and keeps the agents the user picks from", () => {
    const change = configChange(state, answers({}));
    expect([change.modelsLoaded, change.modelsError, change.models?.map((m) => m.modelID), change.model, change.agents?.map((a) => a.name)]).toEqual(
      [true, null, ["m"], { providerID: "openai", modelID: "m" }, ["build"]],
    );
  });

  it.each<[string, Partial<ConfigAnswers>, Array<keyof typeof state>, string | undefined]>([
    ["a failed providers read shows its text", { providers: failed(new Error("sin red")) }, ["models", "modelsLoaded"], "sin red"],
    ["a failed providers read without a text shows the general one", { providers: failed(new Error("")) }, ["models"], MODELS_NOT_LOADED],
    ["failed agents and commands keep their last answer", { agents: failed(new Error("x")), commands: failed(new Error("x")) }, ["agents", "commands"], undefined],
    ["failed pending answers keep their last list", { permissions: failed(new Error("x")), questions: failed(new Error("x")) }, ["permissions", "questions"], undefined],
  ])("%s", (_, over, untouched, error) => {
    const change = configChange(state, answers(over));
    for (const field of untouched) expect(field in change, field).toBe(false);
    if (error !== undefined) expect(change.modelsError).toBe(error);
  });
});

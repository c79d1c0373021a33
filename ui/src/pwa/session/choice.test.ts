import { describe, expect, it } from "vitest";

import { adoptChoice, CHOICES_KEY, commandSuggestions, desktopChoice, keepChoice, keptChoice, KEPT_CHOICES, modelsByProvider, offerFrom, resolveChoice, type Offer } from "./choice";

function memory(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

const FAKE = { providerID: "openai", modelID: "fake-model" };
const SECOND = { providerID: "openai", modelID: "fake-second" };

const PROVIDERS = {
  providers: [
    // opencode's anonymous provider is never offered.
    { id: "opencode", source: "custom", options: { apiKey: "public" }, models: { "big-pickle": { id: "big-pickle", name: "Big Pickle" } } },
    {
      id: "openai", name: "Fake", source: "config", options: { apiKey: "x" },
      models: { "fake-model": { id: "fake-model", name: "Fake" }, "fake-second": { id: "fake-second", name: "fake-second", variants: { high: {} } } },
    },
  ],
  default: { openai: "fake-second" },
};
const AGENTS = [
  { name: "build", mode: "primary" },
  { name: "compaction", mode: "primary", hidden: true },
  { name: "explore", mode: "subagent" },
  { name: "plan", mode: "primary" },
  { description: "sin nombre" },
];
const COMMANDS = [
  { name: "init", description: "guided AGENTS.md setup", source: "command" },
  { name: "review", source: "command" },
  { name: "saludo", description: "Saluda al usuario", source: "command" },
  { name: "customize-opencode", source: "skill" },
  { name: "" },
];
const OFFER: Offer = offerFrom(PROVIDERS, AGENTS, COMMANDS, false);

describe("what opencode offers", () => {
  it("keeps the user's providers' models, the primary visible agents and the named commands", () => {
    expect(OFFER.models.map((m) => `${m.providerID}/${m.modelID}`)).toEqual(["openai/fake-model", "openai/fake-second"]);
    expect(OFFER.agents.map((a) => a.name)).toEqual(["build", "plan"]);
    expect(OFFER.commands.map((c) => c.name)).toEqual(["init", "review", "saludo", "customize-opencode"]);
    expect(offerFrom("no", null, { name: "x" }, false)).toEqual({ models: [], agents: [], commands: [] });
  });
});

describe("the choice kept per session", () => {
  it("is kept per session, merged, taken over by a new session, and survives a broken store", () => {
    const storage = memory();
    expect(keptChoice(storage, "s1")).toEqual({});
    keepChoice(storage, "s1", { model: SECOND }, 1);
    keepChoice(storage, "s1", { agent: "plan" }, 2);
    keepChoice(storage, null, { agent: "build" }, 3);
    expect(keptChoice(storage, "s1")).toEqual({ model: SECOND, agent: "plan" });
    expect(keptChoice(storage, null)).toEqual({ agent: "build" });
    adoptChoice(storage, "nueva", 4);
    expect(keptChoice(storage, "nueva")).toEqual({ agent: "build" });
    expect(keptChoice(storage, null)).toEqual({});

    const cases: Array<[string, string]> = [
      ["not JSON", "{"],
      ["not an object", "[1]"],
      ["entries of other shapes", JSON.stringify({ s1: { model: { providerID: "a" }, agent: 3, at: 1 }, s2: { agent: "plan" }, s3: null })],
    ];
    for (const [name, text] of cases) {
      const broken = memory({ [CHOICES_KEY]: text });
      expect(keptChoice(broken, "s1"), name).toEqual({});
      expect(keptChoice(broken, "s2"), name).toEqual({});
      keepChoice(broken, "s4", { agent: "plan" }, 5);
      expect(keptChoice(broken, "s4"), name).toEqual({ agent: "plan" });
    }
  });

  it("keeps the newest sessions' choices only, and a refused write loses nothing already kept", () => {
    const storage = memory();
    for (let i = 0; i < KEPT_CHOICES + 5; i++) keepChoice(storage, `s${i}`, { agent: "plan" }, i);
    expect(Object.keys(JSON.parse(storage.items.get(CHOICES_KEY)!))).toHaveLength(KEPT_CHOICES);
    expect(keptChoice(storage, "s0")).toEqual({});
    expect(keptChoice(storage, `s${KEPT_CHOICES + 4}`)).toEqual({ agent: "plan" });

    const full = { ...storage, setItem: () => { throw new Error("QuotaExceededError"); } };
    keepChoice(full, "s0", { agent: "build" }, 999);
    expect(keptChoice(storage, `s${KEPT_CHOICES + 4}`)).toEqual({ agent: "plan" });
  });
});

describe("the model and agent a prompt goes with", () => {
  const desktop = desktopChoice({ model: FAKE, agent: "plan", variants: { "openai/fake-second": "high", "openai/fake-model": "max" }, favorites: [] });
  it("is the session's choice, else the desktop's, each while opencode offers it", () => {
    const cases: Array<[string, Parameters<typeof resolveChoice>, ReturnType<typeof resolveChoice>]> = [
      ["nothing chosen here: the desktop's; its effort the model lacks stays out", [{}, desktop, OFFER], { model: FAKE, agent: "plan" }],
      ["chosen here, with the desktop's effort for that model", [{ model: SECOND, agent: "build" }, desktop, OFFER], { model: SECOND, agent: "build", variant: "high" }],
      ["a chosen model no longer offered: the desktop's", [{ model: { providerID: "openai", modelID: "gone" } }, desktop, OFFER], { model: FAKE, agent: "plan" }],
      ["an agent no longer offered: the desktop's", [{ agent: "gone" }, desktop, OFFER], { model: FAKE, agent: "plan" }],
      ["neither offered: opencode's first model, the build agent", [{}, { model: { providerID: "x", modelID: "y" }, agent: "z" }, OFFER], { model: FAKE, agent: "build" }],
      ["no offer read: as chosen, opencode judges", [{ model: { providerID: "x", modelID: "y" } }, desktop, null], { model: { providerID: "x", modelID: "y" }, agent: "plan" }],
      ["nothing anywhere", [{}, {}, null], { model: null, agent: null }],
    ];
    for (const [name, args, expected] of cases) expect(resolveChoice(...args), name).toEqual(expected);
  });
});

describe("the \"/\" list of opencode's commands", () => {
  it("shows at a \"/\" at the start, narrowing as the name is typed, up to the caret", () => {
    const names = (draft: string, caret = draft.length) => commandSuggestions(draft, caret, OFFER.commands)?.map((c) => c.name) ?? null;
    const cases: Array<[string, string, number | undefined, string[] | null]> = [
      ["plain text", "hola", undefined, null],
      ["\"/\" alone: every command", "/", undefined, ["init", "review", "saludo", "customize-opencode"]],
      ["a name begun", "/sal", undefined, ["saludo"]],
      ["a name that matches none", "/zzz", undefined, []],
      ["after the name and a blank: the arguments", "/saludo mundo", undefined, null],
      ["not at the start", "hola /sal", undefined, null],
      ["the caret back inside the name", "/saludo mundo", 4, ["saludo"]],
    ];
    for (const [name, draft, caret, expected] of cases) expect(names(draft, caret), name).toEqual(expected);
  });
});

describe("the model list's groups", () => {
  const model = (providerName: string, modelID: string) =>
    ({ providerID: providerName.toLowerCase(), providerName, modelID, name: modelID, reasoning: false, image: false, variants: [], contextLimit: 0 });
  const grouped = (models: ReturnType<typeof model>[]) => modelsByProvider(models).map(([provider, list]) => [provider, list.map((m) => m.modelID)]);

  it.each([
    ["nothing offered", [], []],
    ["one provider's models, in the offer's order", [model("OpenAI", "b"), model("OpenAI", "a")], [["OpenAI", ["b", "a"]]]],
    ["two providers, each where its first model came", [model("Zen", "z1"), model("OpenAI", "o1"), model("Zen", "z2")], [["Zen", ["z1", "z2"]], ["OpenAI", ["o1"]]]],
  ])("%s", (_, models, expected) => {
    expect(grouped(models)).toEqual(expected);
  });
});

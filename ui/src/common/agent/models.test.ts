import { expect, it } from "vitest";

import { modelPickItems } from "./models";
import type { ModelOption } from "./types";

const option = (providerID: string, modelID: string, name = modelID) =>
  ({ providerID, modelID, name, providerName: providerID.toUpperCase(), reasoning: false, image: false, variants: [], contextLimit: 0 }) as ModelOption;

it("lists favourites first, marks the current model and toggles a favourite by its key", () => {
  const toggled: string[] = [];
  const items = modelPickItems(
    { models: [option("openai", "a"), option("opencode", "b/c", "Bc"), option("openai", "d")], model: { providerID: "openai", modelID: "d" }, favoriteModels: ["opencode/b/c"] },
    (key) => toggled.push(key),
  );
  expect(items.map((i) => [i.id, i.label, i.description, i.icon, i.favorite])).toEqual([
    ["opencode/b/c", "Bc", "OPENCODE", "circle-small", true],
    ["openai/a", "a", "OPENAI", "circle-small", false],
    ["openai/d", "d", "OPENAI", "check", false],
  ]);
  items[0]!.toggleFavorite!();
  expect(toggled).toEqual(["opencode/b/c"]);
});

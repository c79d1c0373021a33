import { describe, expect, it } from "vitest";

import { suggestionsFor } from "./composerSuggestions";
import type { Trigger } from "../../common/chat/composerLogic";

const FILES = ["src/app.ts", "docs/apple.md", "src/zeta.ts"];
const COMMANDS = [{ name: "init", description: "Crea AGENTS.md" }, { name: "review" }];

describe("what the popover offers", () => {
  it.each<[string, Trigger, Array<[string, string, number[]]>]>([
    ["nothing without a trigger", null, []],
    ["files for a mention, the name's letters marked", { kind: "mention", query: "app", start: 0 },
      [["app.ts", "src/app.ts", [0, 1, 2]], ["apple.md", "docs/apple.md", [0, 1, 2]]]],
    ["a match in the folder only marks nothing in the name", { kind: "mention", query: "src", start: 0 },
      [["app.ts", "src/app.ts", []], ["zeta.ts", "src/zeta.ts", []]]],
    ["commands with their slash, the letters past it marked", { kind: "command", query: "in" }, [["/init", "Crea AGENTS.md", [1, 2]]]],
    ["a command without a description", { kind: "command", query: "rev" }, [["/review", "", [1, 2, 3]]]],
  ])("%s", (_, trigger, shown) => {
    expect(suggestionsFor(trigger, FILES, COMMANDS).map((s) => [s.label, s.description, s.hits])).toEqual(shown);
  });

  it("offers at most eight files", () => {
    const many = Array.from({ length: 20 }, (_, i) => `gen/app${i}.ts`);
    expect(suggestionsFor({ kind: "mention", query: "app", start: 0 }, many, []).length).toBe(8);
  });
});

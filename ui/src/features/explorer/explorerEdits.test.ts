import { describe, expect, it } from "vitest";

import { trashTitle, unchangedName } from "./explorerEdits";

describe("a rename that changes nothing", () => {
  it.each<[string, string, string, boolean]>([
    ["an empty name", "/p/a.ts", "", true],
    ["the same name", "/p/a.ts", "a.ts", true],
    ["the name as shown, for one that is not UTF-8", "/p/bad\u0000ff.txt", "bad\ufffd.txt", true],
    ["another name", "/p/a.ts", "b.ts", false],
    ["the same name in other letter case is another name", "/p/a.ts", "A.ts", false],
  ])("%s", (_, old, typed, unchanged) => {
    expect(unchangedName(old, typed)).toBe(unchanged);
  });
});

describe("what the trash asks", () => {
  it.each<[string, string[], string]>([
    ["one entry by its name", ["/p/src/a.ts"], "¿Mandar a.ts a la papelera?"],
    ["several by their count", ["/p/a", "/p/b", "/p/c"], "¿Mandar 3 elementos a la papelera?"],
  ])("%s", (_, paths, title) => {
    expect(trashTitle(paths)).toBe(title);
  });
});

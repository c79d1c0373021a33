import { describe, expect, it } from "vitest";

import { fileLabel, shownPath } from "./partPaths";

const PROJECT = "/home/u/proyecto";

describe("a path in a message", () => {
  it.each<[string, string, string | null, string]>([
    ["already relative, as it came", "src/a.ts", PROJECT, "src/a.ts"],
    ["inside the project, relative to it", `${PROJECT}/src/a.ts`, PROJECT, "src/a.ts"],
    ["outside the project, whole", "/etc/hosts", PROJECT, "/etc/hosts"],
    ["a folder whose name starts like the project's is outside it", "/home/u/proyecto2/a.ts", PROJECT, "/home/u/proyecto2/a.ts"],
    ["without a project, whole", `${PROJECT}/a.ts`, null, `${PROJECT}/a.ts`],
  ])("%s", (_, path, project, shown) => {
    expect(shownPath(path, project)).toBe(shown);
  });
});

describe("a file part's label", () => {
  it.each<[string, { url?: string; filename?: string }, { label: string; title: string; path?: string }]>([
    ["its file name first", { url: `file://${PROJECT}/src/a.ts`, filename: "a.ts" }, { label: "a.ts", title: `${PROJECT}/src/a.ts`, path: `${PROJECT}/src/a.ts` }],
    ["without a name inside the project, its path there", { url: `file://${PROJECT}/src/a%20b.ts` }, { label: "src/a b.ts", title: `${PROJECT}/src/a b.ts`, path: `${PROJECT}/src/a b.ts` }],
    ["without a name, its decoded path", { url: "file:///tmp/a%20b.ts" }, { label: "/tmp/a b.ts", title: "/tmp/a b.ts", path: "/tmp/a b.ts" }],
    ["an address that is no file keeps no path", { url: "https://x/y.png" }, { label: "https://x/y.png", title: "https://x/y.png", path: undefined }],
  ])("%s", (_, part, label) => {
    expect(fileLabel(part, PROJECT)).toEqual(label);
  });
});

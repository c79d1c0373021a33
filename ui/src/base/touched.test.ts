import { readFileSync } from "node:fs";
import { expect, it } from "vitest";

import { touchedPaths } from "./touched";

// A real session of opencode with the fake model: a read, then an edit of the same file, then text.
const recorded = JSON.parse(readFileSync(new URL("../../../tests/fixtures/opencode_edit_messages.json", import.meta.url), "utf8"));

it("takes the edited file of a recorded session, not the one only read", () => {
  expect(touchedPaths(recorded, "/home/ana/My Project")).toEqual(["/home/ana/My Project/clean.ts"]);
});

it.each([
  ["write, multiedit, patch and apply_patch count, once each", ["write", "multiedit", "patch", "apply_patch", "edit"], ["/p/a"]],
  ["read, bash and grep don't", ["read", "bash", "grep"], []],
])("%s", (_name, tools, expected) => {
  const parts = tools.map((tool) => ({ type: "tool", tool, state: { status: "completed", input: { filePath: "/p/a" } } }));
  expect(touchedPaths([{ parts }, { parts: [{ type: "text", text: "edit" }, { type: "tool", tool: "edit", state: { input: {} } }] }], "/p")).toEqual(expected);
});

it.each([
  ["a name relative to the session's folder", "src/a.ts", "/home/ana/p/src/a.ts"],
  ["a dotted relative name", "./src/../b.ts", "/home/ana/p/b.ts"],
  ["an absolute path as named", "/home/ana/p/c.ts", "/home/ana/p/c.ts"],
  ["an absolute path, normalised", "/home/ana/p//d.ts", "/home/ana/p/d.ts"],
])("resolves %s", (_name, filePath, expected) => {
  const parts = [{ type: "tool", tool: "edit", state: { status: "completed", input: { filePath } } }];
  expect(touchedPaths([{ parts }], "/home/ana/p")).toEqual([expected]);
});

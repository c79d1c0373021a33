import { describe, expect, it } from "vitest";

import { viewOfLocation } from "./App";

describe("viewOfLocation", () => {
  const cases: Array<[string, string, unknown]> = [
    ["no project", "/", null],
    ["a notice's session", "/?p=%2Fhome%2Fu%2Fp&s=ses_1", { kind: "session", directory: "/home/u/p", sessionId: "ses_1" }],
    ["a project without a session", "/?p=%2Fhome%2Fu%2Fp", { kind: "session", directory: "/home/u/p", sessionId: null }],
    ["a done notice's «Ver cambios»", "/?p=%2Fhome%2Fu%2Fp&s=ses_1&v=cambios", { kind: "changes", directory: "/home/u/p", sessionId: "ses_1", file: null }],
    ["one changed file", "/?p=%2Fp&s=ses_1&v=cambios&f=src%2Fa%20b.ts", { kind: "changes", directory: "/p", sessionId: "ses_1", file: "src/a b.ts" }],
    ["changes without a session are the new session's view", "/?p=%2Fp&v=cambios", { kind: "session", directory: "/p", sessionId: null }],
    ["another view's name", "/?p=%2Fp&s=ses_1&v=otra", { kind: "session", directory: "/p", sessionId: "ses_1" }],
  ];
  it.each(cases)("%s", (_, href, view) => expect(viewOfLocation(href)).toEqual(view));
});

import { expect, it } from "vitest";

import type { Message, Question, Session } from "../agent/types";
import { answerOf, canAnswer, changeCount, choose, footerParts, injectedTitle, isInjectedContext, messageText, paneSessionIds, sessionRows } from "./chatLogic";

const session = (id: string, extra: Partial<Session> = {}): Session => ({ id, title: id, time: { created: 0, updated: 0 }, ...extra });
const user = (id: string, texts: Array<string | { text: string; synthetic: boolean }>, summary?: unknown): Message => ({
  info: { id, sessionID: "s", role: "user", time: { created: 0 }, ...(summary ? { summary } : {}) },
  parts: texts.map((t, i) => ({ id: `${id}-${i}`, messageID: id, sessionID: "s", type: "text", ...(typeof t === "string" ? { text: t } : t) })),
});

it.each<[string, Message[], Session | undefined, [number, number, number]]>([
  ["summed per file, entries without a file skipped", [
    user("a", ["x"], { diffs: [{ file: "f.ts", additions: 2, deletions: 1 }, { additions: 9 }] }),
    user("b", ["y"], { diffs: [{ file: "f.ts", additions: 1, deletions: 0 }, { file: "g.ts", additions: 0, deletions: 4 }] }),
  ], undefined, [2, 3, 5]],
  ["the session summary when no diff names a file", [user("a", ["x"])], session("s", { summary: { files: 3, additions: 7, deletions: 2 } }), [3, 7, 2]],
  ["nothing at all", [], session("s"), [0, 0, 0]],
])("change count: %s", (_, messages, s, [files, additions, deletions]) => {
  expect(changeCount(messages, s)).toEqual({ files, additions, deletions });
});

it.each<[string, Message, boolean, string]>([
  ["a level-two memory heading", user("a", ["## Memoria quernal del proyecto\n\ncosas"]), true, "Memoria quernal del proyecto"],
  ["a level-one heading plus a synthetic part", user("a", [{ text: "ctx", synthetic: true }, "# Memoria quernal"]), true, "Memoria quernal"],
  ["only synthetic text", user("a", [{ text: "oculto", synthetic: true }]), true, "Contexto inyectado"],
  ["a level-three heading", user("a", ["### Memoria quernal"]), false, "Contexto inyectado"],
  ["ordinary text", user("a", ["hola", "## Memoria quernal"]), false, "Memoria quernal"],
  ["no text parts", { info: { id: "x", sessionID: "s", role: "user", time: { created: 0 } }, parts: [] }, false, "Contexto inyectado"],
])("injected context: %s", (_, message, injected, title) => {
  expect(isInjectedContext(message)).toBe(injected);
  expect(injectedTitle(message)).toBe(title);
});

it("the message text leaves synthetic parts out", () => {
  expect(messageText(user("a", ["uno", { text: "x", synthetic: true }, "dos"]))).toBe("uno\n\ndos");
});

it("answers shown in a pane come from the session and its children", () => {
  expect([...paneSessionIds("p", [session("p"), session("c", { parentID: "p" }), session("g", { parentID: "c" }), session("o")])]).toEqual(["p", "c"]);
});

it.each<[string, Partial<Message["info"]>, string[]]>([
  ["all", { modelID: "fake-model", time: { created: 1000, completed: 3460 }, tokens: { input: 1200, output: 34, reasoning: 0 }, cost: 0.00123 }, ["fake-model", "2,5 s", "1.234 tokens", "US$ 0,0012"]],
  ["no tokens, no cost", { modelID: "m", time: { created: 0, completed: 100 }, tokens: {}, cost: 0 }, ["m", "0,1 s"]],
  ["the page's one number format", { modelID: "m", time: { created: 0, completed: 15_600 }, tokens: {}, cost: 0.03 }, ["m", "15,6 s", "US$ 0,0300"]],
  ["not completed", { modelID: "m", time: { created: 0 } }, []],
])("footer: %s", (_, info, parts) => {
  expect(footerParts({ info: { id: "a", sessionID: "s", role: "assistant", time: { created: 0 }, ...info }, parts: [] })).toEqual(parts);
});

it("Responder waits for every question to have an answer; single choice keeps one label", () => {
  const single: Question = { question: "¿Uno?", options: [{ label: "a" }, { label: "b" }] };
  const multi: Question = { question: "¿Varios?", options: [{ label: "x" }, { label: "y" }], multiple: true, custom: false };
  let d1 = { chosen: [] as string[], custom: "" };
  let d2 = { chosen: [] as string[], custom: "" };
  expect(canAnswer([single, multi], [d1, d2])).toBe(false);
  d1 = choose(single, choose(single, d1, "a"), "b");
  expect(d1.chosen).toEqual(["b"]);
  expect(canAnswer([single, multi], [d1, d2])).toBe(false);
  d2 = { ...d2, custom: "  ignorado porque custom es false " };
  expect(canAnswer([single, multi], [d1, d2])).toBe(false);
  d2 = choose(multi, choose(multi, choose(multi, d2, "x"), "y"), "x");
  expect(answerOf(multi, d2)).toEqual(["y"]);
  expect(answerOf(single, { chosen: [], custom: "  otra  " })).toEqual(["otra"]);
  expect(canAnswer([single, multi], [d1, d2])).toBe(true);
});

it("the sessions list filters roots only; children follow an expanded root", () => {
  const list = [session("r1", { title: "Arreglar build" }), session("c1", { parentID: "r1", title: "zzz" }), session("r2", { title: "Docs" }), session("c2", { parentID: "r2" })];
  const shape = (filter: string, open: string[]) => sessionRows(list, filter, new Set(open)).map((r) => `${r.session.id}:${r.depth}:${r.children}`);
  expect(shape("", [])).toEqual(["r1:0:1", "r2:0:1"]);
  expect(shape(" BUILD ", ["r1", "r2"])).toEqual(["r1:0:1", "c1:1:0"]);
  expect(shape("zzz", ["r1"])).toEqual([]);
});

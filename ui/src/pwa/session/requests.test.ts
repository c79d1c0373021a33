import { describe, expect, it } from "vitest";

import { commandBody, messagesPath, permissionReply, promptBody, questionRejection, questionReply, sessionPaths, snapshotOf, type ReadAnswers } from "./requests";

const paths = sessionPaths("/home/ana/mi proyecto");
const IN_PROJECT = "directory=%2Fhome%2Fana%2Fmi%20proyecto";
const FAKE = { providerID: "openai", modelID: "fake-model" };

describe("where the session's calls go", () => {
  it.each([
    ["the project's permissions", paths.oc("/permission"), `/oc/permission?${IN_PROJECT}`],
    ["a session named with a space", paths.session("ses 1"), `/oc/session/ses%201?${IN_PROJECT}`],
    ["a session's plan", paths.session("s1", "/todo"), `/oc/session/s1/todo?${IN_PROJECT}`],
    ["the last page of messages", messagesPath(paths, "s1", false), `/oc/session/s1/message?${IN_PROJECT}&limit=40`],
    ["every message, once the older ones were asked for", messagesPath(paths, "s1", true), `/oc/session/s1/message?${IN_PROJECT}`],
  ])("reads %s", (_, path, expected) => {
    expect(path).toBe(expected);
  });

  it.each([
    ["allows once", permissionReply(paths, "per 1", "once"), { path: `/oc/permission/per%201/reply?${IN_PROJECT}`, body: { reply: "once" } }],
    ["rejects with what to do instead", permissionReply(paths, "per1", "reject", "usá pnpm"), { path: `/oc/permission/per1/reply?${IN_PROJECT}`, body: { reply: "reject", message: "usá pnpm" } }],
    ["rejects without a word", permissionReply(paths, "per1", "reject", ""), { path: `/oc/permission/per1/reply?${IN_PROJECT}`, body: { reply: "reject" } }],
    ["answers a question", questionReply(paths, "q1", [["Rojo"], []]), { path: `/oc/question/q1/reply?${IN_PROJECT}`, body: { answers: [["Rojo"], []] } }],
    ["skips a question", questionRejection(paths, "q1"), { path: `/oc/question/q1/reject?${IN_PROJECT}` }],
  ])("%s", (_, call, expected) => {
    expect(call).toEqual(expected);
  });
});

describe("what a prompt and a command go with", () => {
  it.each([
    ["nothing chosen: opencode's own", { model: null, agent: null }, { parts: [{ type: "text", text: "hola" }] }],
    ["a model and an agent", { model: FAKE, agent: "plan" }, { model: FAKE, agent: "plan", parts: [{ type: "text", text: "hola" }] }],
    ["the desktop's effort for the model", { model: FAKE, agent: "build", variant: "high" }, { model: FAKE, agent: "build", variant: "high", parts: [{ type: "text", text: "hola" }] }],
  ])("a prompt with %s", (_, resolved, expected) => {
    expect(promptBody("hola", resolved)).toEqual(expected);
  });

  it.each([
    ["nothing chosen", { model: null, agent: null }, { command: "saludo", arguments: "mundo" }],
    ["its model named as text", { model: { providerID: "a", modelID: "b/c" }, agent: "plan", variant: "low" }, { command: "saludo", arguments: "mundo", model: "a/b/c", agent: "plan", variant: "low" }],
  ])("a command with %s", (_, resolved, expected) => {
    expect(commandBody("saludo", "mundo", resolved)).toEqual(expected);
  });
});

describe("what a full read saw", () => {
  const answers = (over: Partial<ReadAnswers> = {}): ReadAnswers => ({
    session: { id: "s1", title: "Login" }, messages: [], statuses: {}, children: [], permissions: [], questions: [], todos: [], ...over,
  });
  const page = Array.from({ length: 40 }, (_, i) => ({ info: { id: `m${i}` }, parts: [] }));

  it.each([
    ["a short conversation, all of it", answers({ messages: page.slice(0, 3) }), false, { messages: 3, hasMore: false }],
    ["a full last page: older ones left out", answers({ messages: page }), false, { messages: 40, hasMore: true }],
    ["the whole conversation", answers({ messages: page }), true, { messages: 40, hasMore: false }],
  ])("%s", (_, read, full, expected) => {
    const snapshot = snapshotOf(read, full);
    expect({ messages: snapshot.messages.length, hasMore: snapshot.hasMore }).toEqual(expected);
  });

  it("counts answers of the wrong shape as empty", () => {
    expect(snapshotOf({ session: "no", messages: { id: 1 }, statuses: [], children: null, permissions: 5, questions: "x", todos: {} }, false)).toEqual({
      session: null, messages: [], hasMore: false, statuses: {}, children: [], permissions: [], questions: [], todos: [],
    });
  });
});

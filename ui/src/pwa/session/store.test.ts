import { describe, expect, it } from "vitest";

import { ApiError } from "../api";
import { ocPath } from "../shell";
import { fakePhoneApi, type FakeCall } from "../testing/fakeApi";
import { agentChoice, createSessionStore } from "./store";

const DIR = "/home/ana/mi proyecto";
const at = (path: string) => ocPath(path, DIR);

type Route = (call: FakeCall) => unknown | Promise<unknown>;

/** The phone's door over a table of routes ("METHOD path"); an unknown route is opencode's 404. */
function fakeApi(routes: Record<string, Route>) {
  return fakePhoneApi((call) => {
    const route = routes[`${call.method} ${call.path}`];
    if (!route) throw new ApiError("no existe", 404);
    return route(call);
  });
}

function hub() {
  const events = new Set<(data: unknown) => void>();
  const resyncs = new Set<(followed: string | null) => void>();
  return {
    deps: {
      onEvent: (l: (data: unknown) => void) => (events.add(l), () => events.delete(l)),
      onResync: (l: (followed: string | null) => void) => (resyncs.add(l), () => resyncs.delete(l)),
    },
    send: (type: string, properties: unknown) => events.forEach((l) => l({ directory: DIR, type, properties })),
    resync: (followed: string | null) => resyncs.forEach((l) => l(followed)),
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
async function waitUntil(done: () => boolean) {
  for (let i = 0; i < 100 && !done(); i++) await tick();
  expect(done()).toBe(true);
}
const INFO = { prefs: { model: { providerID: "openai", modelID: "fake-model" }, agent: "plan", variants: { "openai/fake-model": "high" } }, errors: {} };
const routesFor = (id: string, over: Record<string, Route> = {}): Record<string, Route> => ({
  "GET /hub/info": () => INFO,
  [`GET ${at(`/session/${id}`)}`]: () => ({ id, title: "Login", time: { created: 1, updated: 1 } }),
  [`GET ${at(`/session/${id}/message`)}&limit=40`]: () => [],
  [`GET ${at("/session/status")}`]: () => ({}),
  [`GET ${at(`/session/${id}/children`)}`]: () => [],
  [`GET ${at("/permission")}`]: () => [],
  [`GET ${at("/question")}`]: () => [],
  [`GET ${at(`/session/${id}/todo`)}`]: () => [],
  ...over,
});

describe("the session store", () => {
  it("reads the session through /oc/ with its folder and keeps what happened while the read was on its way", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    // opencode's own view: working once the event said so (a second read sees it too).
    let working = false;
    const { api } = fakeApi(routesFor("s1", {
      [`GET ${at("/session/status")}`]: () => (working ? { s1: { type: "busy" } } : {}),
      [`GET ${at("/session/s1/message")}&limit=40`]: async () => {
        await gate;
        return [{ info: { id: "a1", sessionID: "s1", role: "assistant", time: { created: 1 } }, parts: [{ id: "p", messageID: "a1", sessionID: "s1", type: "text", text: "ho" }] }];
      },
    }));
    const live = hub();
    const session = createSessionStore({ api, directory: DIR, ...live.deps }, "s1");
    session.start();
    await tick();
    working = true;
    live.send("session.status", { sessionID: "s1", status: { type: "busy" } });
    // Already in the read's answer: taking it again would write "la" twice.
    live.send("message.part.delta", { sessionID: "s1", messageID: "a1", partID: "p", field: "text", delta: "la" });
    release();
    await session.load(); // a second read over the first: what the first saw still counts
    await tick();
    live.send("message.part.delta", { sessionID: "s1", messageID: "a1", partID: "p", field: "text", delta: "!" });
    await tick();
    const { conversation, loaded } = session.store.getState();
    expect(loaded).toBe(true);
    expect(conversation.status?.type).toBe("busy");
    expect(conversation.messages[0]?.parts[0]?.text).toBe("ho!");
    session.stop();
  });

  it("starts a new session with its first prompt once the live link follows it, with the desktop's model, agent and effort", async () => {
    const { api, calls } = fakeApi({
      ...routesFor("nueva"),
      [`POST ${at("/session")}`]: () => ({ id: "nueva", title: "", time: { created: 5, updated: 5 } }),
      [`POST ${at("/session/nueva/prompt_async")}`]: () => null,
    });
    const live = hub();
    const created: string[] = [];
    const session = createSessionStore({ api, directory: DIR, ...live.deps }, null, (id) => created.push(id));
    session.start();
    const sending = session.send("  arreglá el login  ");
    await tick();
    expect(created).toEqual(["nueva"]);
    // A link coming back that doesn't follow the new session yet would miss the start of its answer.
    live.resync(null);
    await tick();
    expect(calls.some((c) => c.path.includes("prompt_async"))).toBe(false);
    live.resync("nueva");
    await sending;
    const prompt = calls.find((c) => c.path.includes("prompt_async"));
    expect(prompt?.body).toEqual({
      model: { providerID: "openai", modelID: "fake-model" }, agent: "plan", variant: "high", parts: [{ type: "text", text: "arreglá el login" }],
    });
    // The session was read after the link followed it, before the prompt went.
    const order = calls.map((c) => `${c.method} ${c.path}`);
    expect(order.indexOf(`GET ${at("/session/nueva/message")}&limit=40`)).toBeLessThan(order.indexOf(`POST ${at("/session/nueva/prompt_async")}`));
    expect(session.store.getState().conversation.sessionId).toBe("nueva");
    session.stop();
  });

  it("sends anyway when the link doesn't come back in time, and says so when no session could be made", async () => {
    const made = fakeApi({ ...routesFor("n"), [`POST ${at("/session")}`]: () => ({ id: "n" }), [`POST ${at("/session/n/prompt_async")}`]: () => null });
    const session = createSessionStore({ api: made.api, directory: DIR, ...hub().deps, followWaitMs: 0 }, null);
    await session.send("hola");
    expect(made.calls.filter((c) => c.method === "POST").map((c) => c.path)).toEqual([at("/session"), at("/session/n/prompt_async")]);

    const broken = fakeApi({ "GET /hub/info": () => INFO, [`POST ${at("/session")}`]: () => ({}) });
    await expect(createSessionStore({ api: broken.api, directory: DIR, ...hub().deps }, null).send("hola")).rejects.toThrow("no se pudo crear la sesión");
  });

  it("takes an answer off the screen at once and puts it back with opencode's text when refused", async () => {
    const permission = { id: "per 1", sessionID: "s1", permission: "bash", patterns: ["ls"], always: [] };
    const question = { id: "q1", sessionID: "s1", questions: [{ question: "¿Color?", options: [{ label: "Rojo" }] }] };
    const refused = new ApiError("Permission not found", 404);
    const { api, calls } = fakeApi(routesFor("s1", {
      [`GET ${at("/permission")}`]: () => [permission],
      [`GET ${at("/question")}`]: () => [question],
      [`POST ${at("/permission/per%201/reply")}`]: () => { throw refused; },
      [`POST ${at("/question/q1/reply")}`]: () => true,
    }));
    const session = createSessionStore({ api, directory: DIR, ...hub().deps }, "s1");
    await session.load();
    const replying = session.replyPermission(permission, "reject", "usá pnpm");
    expect(session.store.getState().conversation.permissions).toEqual([]);
    await expect(replying).rejects.toBe(refused);
    expect(session.store.getState().conversation.permissions).toEqual([permission]);
    expect(calls.find((c) => c.path.includes("/permission/"))?.body).toEqual({ reply: "reject", message: "usá pnpm" });

    await session.replyQuestion(question, [["Rojo"]]);
    expect(session.store.getState().conversation.questions).toEqual([]);
    expect(calls.find((c) => c.path.includes("/question/q1"))?.body).toEqual({ answers: [["Rojo"]] });
  });

  it("reads the conversation again when a piece of an answer arrives for a message it never saw", async () => {
    let reads = 0;
    const answer = [{ info: { id: "a1", sessionID: "s1", role: "assistant", time: { created: 1 } }, parts: [{ id: "p", messageID: "a1", sessionID: "s1", type: "text", text: "hola" }] }];
    const { api } = fakeApi({
      ...routesFor("s1"),
      [`GET ${at("/session/s1/message")}&limit=40`]: () => (++reads === 1 ? [] : answer),
    });
    const live = hub();
    const session = createSessionStore({ api, directory: DIR, ...live.deps }, "s1");
    session.start();
    await waitUntil(() => session.store.getState().loaded);
    live.send("message.part.delta", { sessionID: "s1", messageID: "a1", partID: "p", field: "text", delta: " mundo" });
    await waitUntil(() => reads === 2 && !session.store.getState().loading);
    expect(session.store.getState().conversation.messages[0]?.parts[0]?.text).toBe("hola");
    live.send("message.part.delta", { sessionID: "s1", messageID: "a1", partID: "p", field: "text", delta: " mundo" });
    await tick();
    expect(session.store.getState().conversation.messages[0]?.parts[0]?.text).toBe("hola mundo");
    // Another session's pieces are none of its business.
    live.send("message.part.delta", { sessionID: "otra", messageID: "x", partID: "y", field: "text", delta: "!" });
    await tick();
    expect(reads).toBe(2);
    session.stop();
  });

  it("shows the read's failure as the server wrote it, and reads the whole conversation on request", async () => {
    let fail = true;
    const { api, calls } = fakeApi(routesFor("s1", {
      [`GET ${at("/session/s1")}`]: () => {
        if (fail) throw new ApiError("Session not found: s1", 404);
        return { id: "s1", title: "x", time: { created: 1, updated: 1 } };
      },
      [`GET ${at("/session/s1/message")}`]: () => [],
    }));
    const session = createSessionStore({ api, directory: DIR, ...hub().deps }, "s1");
    await session.load();
    expect(session.store.getState().loadError).toBe("Session not found: s1");
    fail = false;
    await session.loadOlder();
    expect(session.store.getState()).toMatchObject({ loadError: null, loaded: true });
    expect(calls.some((c) => c.path === at("/session/s1/message"))).toBe(true);
  });
});

describe("the phone's own choice and opencode's commands", () => {
  const OFFER_ROUTES: Record<string, Route> = {
    [`GET ${at("/config/providers")}`]: () => ({
      providers: [{ id: "openai", name: "Fake", source: "config", options: { apiKey: "x" },
        models: { "fake-model": { id: "fake-model", name: "Fake" }, "fake-second": { id: "fake-second", name: "Segundo" } } }],
    }),
    [`GET ${at("/agent")}`]: () => [{ name: "build", mode: "primary" }, { name: "plan", mode: "primary" }],
    [`GET ${at("/command")}`]: () => [{ name: "saludo", description: "Saluda" }],
  };
  function memory() {
    const items = new Map<string, string>();
    return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
  }

  it("sends a prompt with the model and agent chosen for the session, kept for its next opening", async () => {
    const { api, calls } = fakeApi(routesFor("s1", { ...OFFER_ROUTES, [`POST ${at("/session/s1/prompt_async")}`]: () => null }));
    const storage = memory();
    const session = createSessionStore({ api, directory: DIR, ...hub().deps, storage }, "s1");
    session.start();
    await waitUntil(() => session.store.getState().offer !== null && session.store.getState().desktop.agent === "plan");
    session.choose({ model: { providerID: "openai", modelID: "fake-second" } });
    session.choose({ agent: "build" });
    await session.send("hola");
    expect(calls.find((c) => c.path.includes("prompt_async"))?.body).toEqual({
      model: { providerID: "openai", modelID: "fake-second" }, agent: "build", parts: [{ type: "text", text: "hola" }],
    });
    session.stop();
    const again = createSessionStore({ api, directory: DIR, ...hub().deps, storage }, "s1");
    expect(again.store.getState().choice).toEqual({ model: { providerID: "openai", modelID: "fake-second" }, agent: "build" });
    expect(createSessionStore({ api, directory: DIR, ...hub().deps, storage }, "s2").store.getState().choice).toEqual({});
  });

  it("runs a \"/\" command with the choice; a refusal fails with the reason opencode gave in its event", async () => {
    let answer: (call: FakeCall) => unknown = () => ({ info: { id: "a1" } });
    const { api, calls } = fakeApi(routesFor("s1", { ...OFFER_ROUTES, [`POST ${at("/session/s1/command")}`]: (call) => answer(call) }));
    const live = hub();
    const session = createSessionStore({ api, directory: DIR, ...live.deps }, "s1");
    session.start();
    await waitUntil(() => session.store.getState().offer !== null && session.store.getState().desktop.agent === "plan");
    await session.send("/saludo mundo");
    expect(calls.find((c) => c.method === "POST" && c.path.includes("/command"))?.body).toEqual({
      command: "saludo", arguments: "mundo", model: "openai/fake-model", agent: "plan",
    });

    // opencode's answer to a refused command says only that it failed.
    answer = () => {
      live.send("session.error", { sessionID: "s1", error: { name: "UnknownError", data: { message: 'Agent not found: "nadie".' } } });
      throw new ApiError("Unexpected server error. Check server logs for details.", 500);
    };
    await expect(session.send("/saludo")).rejects.toThrow('Agent not found: "nadie".');
    // Without the event in time, its answer's text.
    answer = () => { throw new ApiError("Unexpected server error. Check server logs for details.", 500); };
    const quick = createSessionStore({ api, directory: DIR, ...hub().deps, reasonWaitMs: 0 }, "s1");
    quick.start();
    await waitUntil(() => quick.store.getState().offer !== null);
    await expect(quick.send("/saludo")).rejects.toThrow("Unexpected server error");

    // A command that runs long: its run beginning is its acceptance; an answer that fails after that is the
    // conversation's to show.
    let finish!: () => void;
    answer = () => new Promise((_, reject) => (finish = () => reject(new ApiError("cortado", 502))));
    const sending = session.send("/saludo");
    await tick();
    live.send("session.status", { sessionID: "s1", status: { type: "busy" } });
    await sending;
    finish();
    // A name opencode doesn't list goes as a prompt.
    await session.send("/otro cosa").catch(() => {});
    expect(calls.filter((c) => c.path.includes("prompt_async")).map((c) => c.body)).toHaveLength(1);
    session.stop();
    quick.stop();
  });
});

describe("the desktop's choice of model for the phone's prompts", () => {
  it("takes what is complete and leaves the rest to opencode", () => {
    const cases: Array<[unknown, unknown]> = [
      [null, {}],
      ["texto", {}],
      [{ model: { providerID: "openai", modelID: "" }, agent: "build" }, { agent: "build" }],
      [{ model: { providerID: "openai", modelID: "gpt" }, variants: { "openai/gpt": "" } }, { model: { providerID: "openai", modelID: "gpt" } }],
      [{ model: { providerID: "a", modelID: "b/c" }, variants: { "a/b/c": "low" }, agent: "" }, { model: { providerID: "a", modelID: "b/c" }, variant: "low" }],
    ];
    for (const [prefs, choice] of cases) expect(agentChoice(prefs), JSON.stringify(prefs)).toEqual(choice);
  });
});

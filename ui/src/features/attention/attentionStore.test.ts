import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";

import { initialAgentState } from "../agent/agentStore";
import type { AgentState, PermissionRequest, QuestionRequest, Session } from "../../common/agent/types";
import { createAttention, waitingText, type AttentionDeps } from "./attentionStore";
import { playChime, sendNotice, type ChimeAudio, type PageNotifications } from "./chime";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const perm = (id: string, sessionID = "s1") => ({ id, sessionID, permission: "bash", patterns: [], always: [] }) as PermissionRequest;
const question = (id: string, sessionID = "s1") => ({ id, sessionID, questions: [] }) as QuestionRequest;

function world(over: Partial<AttentionDeps> = {}, desktop = true) {
  const agentStore = createStore<AgentState>()(() => initialAgentState({ load: (_n, f) => f }));
  const log: string[] = [];
  const titles: string[] = [];
  const done = new Set<(id: string) => void>();
  const events = new EventTarget();
  let stored: unknown = {};
  const deps: AttentionDeps = {
    agent: {
      store: agentStore,
      onSessionDone: (h) => {
        done.add(h);
        return () => done.delete(h);
      },
      selectSession: (id) => log.push(`select ${id}`),
    },
    showAgent: () => log.push("show agent"),
    inFront: () => false,
    pushToast: (t) => {
      log.push(`toast ${t.title} | ${t.detail} | ${t.actions.map((a) => a.label).join(",")}`);
      return 7;
    },
    dismissToast: (id) => log.push(`dismiss ${id}`),
    inDesktopApp: () => desktop,
    win: {
      isMinimized: async () => true,
      unminimize: async () => log.push("unminimize"),
      show: async () => log.push("show"),
      setFocus: async () => log.push("focus"),
      requestAttention: async (kind) => log.push(`attention ${kind}`),
      setTitle: async (t) => titles.push(t),
    },
    setPageTitle: (t) => titles.push(`page:${t}`),
    notice: async (body) => void log.push(`notice ${body}`),
    createAudio: () => ({}) as ChimeAudio,
    chime: async () => void log.push(`chime ${Date.now()}`),
    events,
    load: (_n, f) => (stored ?? f) as typeof f,
    save: (_n, v) => {
      stored = v;
    },
    now: () => Date.now(),
    ...over,
  };
  const api = createAttention(deps);
  const setAgent = (change: Partial<AgentState>) => agentStore.setState(change);
  return { api, log, titles, events, setAgent, finish: (id: string) => [...done].forEach((h) => h(id)), stored: () => stored };
}

describe("the alert", () => {
  it("starts on the first pending answer with toast, raise, notice and a chime; chimes at 0, 5 and 10 s only", async () => {
    const w = world();
    vi.setSystemTime(0);
    w.api.startAttentionWatcher();
    w.setAgent({ permissions: [perm("p1")], questions: [question("q1"), question("q2")] });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.log).toEqual([
      "toast El agente necesita tu respuesta | 1 permiso y 2 preguntas sin responder. El agente está esperando. | Responder,Silenciar",
      "notice 1 permiso y 2 preguntas sin responder. El agente está esperando.",
      "chime 0",
      "unminimize", "show", "focus", "attention Critical",
    ]);
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.log.filter((l) => l.startsWith("chime"))).toEqual(["chime 0", "chime 5000", "chime 10000"]);
    expect(w.log.filter((l) => l === "attention Critical")).toHaveLength(1 + 7);
    expect(w.api.store.getState()).toMatchObject({ alerting: true, silenced: false, count: 3 });
  });

  it("blinks the title every 1100 ms and restores it when the last answer is given", async () => {
    const w = world();
    w.api.startAttentionWatcher();
    w.setAgent({ permissions: [perm("p1")] });
    await vi.advanceTimersByTimeAsync(3300);
    expect(w.titles).toEqual(["● 1 esperando · PellMorane", "PellMorane", "● 1 esperando · PellMorane"]);
    w.setAgent({ permissions: [] });
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.titles.at(-1)).toBe("PellMorane");
    expect(w.titles).toHaveLength(4);
    expect(w.log.slice(-2)).toEqual(["dismiss 7", "attention null"]);
    expect(w.api.store.getState()).toMatchObject({ alerting: false, count: 0 });
  });

  it("outside the program blinks the page's title and touches no window", async () => {
    const w = world({}, false);
    w.api.startAttentionWatcher();
    w.setAgent({ questions: [question("q")] });
    await vi.advanceTimersByTimeAsync(1100);
    expect(w.titles).toEqual(["page:● 1 esperando · PellMorane"]);
    expect(w.log.some((l) => l.startsWith("attention") || l === "focus")).toBe(false);
  });

  it("focus within the first 1500 ms does not silence, a click does; focus later does", async () => {
    const w = world();
    w.api.startAttentionWatcher();
    w.setAgent({ permissions: [perm("p1")] });
    await vi.advanceTimersByTimeAsync(1000);
    w.events.dispatchEvent(new Event("focus"));
    expect(w.api.store.getState().silenced).toBe(false);
    w.events.dispatchEvent(new Event("pointerdown"));
    expect(w.api.store.getState().silenced).toBe(true);
    await vi.advanceTimersByTimeAsync(20000);
    expect(w.log.filter((l) => l.startsWith("chime"))).toHaveLength(1);

    const later = world();
    later.api.startAttentionWatcher();
    later.setAgent({ permissions: [perm("p1")] });
    await vi.advanceTimersByTimeAsync(1500);
    later.events.dispatchEvent(new Event("focus"));
    expect(later.api.store.getState().silenced).toBe(true);
  });

  it("with the sound off shows everything but chimes; a second alert after 0 chimes again", async () => {
    const quiet = world();
    quiet.api.setSound(false);
    quiet.api.startAttentionWatcher();
    quiet.setAgent({ permissions: [perm("p1")] });
    await vi.advanceTimersByTimeAsync(11000);
    expect(quiet.log.some((l) => l.startsWith("chime"))).toBe(false);
    expect(quiet.log.some((l) => l.startsWith("notice"))).toBe(true);
    expect(quiet.stored()).toEqual({ sound: false, desktop: true });

    const w = world();
    w.api.startAttentionWatcher();
    w.setAgent({ permissions: [perm("p1")] });
    w.setAgent({ permissions: [perm("p1"), perm("p2")] });
    expect(w.log.filter((l) => l.startsWith("toast"))).toHaveLength(1);
    w.setAgent({ permissions: [] });
    w.setAgent({ permissions: [perm("p3")] });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.log.filter((l) => l.startsWith("chime"))).toHaveLength(2);
  });

  it("goes to the first pending permission's session, else the first question's", () => {
    const w = world();
    w.setAgent({ permissions: [perm("p", "a")], questions: [question("q", "b")] });
    w.api.goToPending();
    w.setAgent({ permissions: [] });
    w.api.goToPending();
    expect(w.log).toEqual(["show agent", "select a", "show agent", "select b"]);
  });

  it("the stop function ends the watch and the alert", async () => {
    const w = world();
    const stop = w.api.startAttentionWatcher();
    expect(w.api.startAttentionWatcher()).toBe(stop);
    w.setAgent({ permissions: [perm("p1")] });
    stop();
    expect(w.api.store.getState().alerting).toBe(false);
    w.setAgent({ permissions: [perm("p1"), perm("p2")] });
    expect(w.log.filter((l) => l.startsWith("toast"))).toHaveLength(1);
  });
});

describe("the completion chime", () => {
  const top = { id: "top", title: "a", time: { created: 0, updated: 0 } } as Session;
  const child = { ...top, id: "child", parentID: "top" } as Session;
  it.each([
    ["listed top-level session out of sight", "top", {}, false, 1],
    ["subagent session", "child", {}, false, 0],
    ["not listed", "other", {}, false, 0],
    ["with a pending question", "top", { questions: [question("q", "top")] }, false, 0],
    ["in front of the user", "top", {}, true, 0],
  ])("%s", async (_, id, extra, front, chimes) => {
    const w = world({ inFront: () => front });
    w.setAgent({ sessions: [top, child], ...extra });
    w.api.startAttentionWatcher();
    const before = w.log.filter((l) => l.startsWith("chime")).length;
    w.finish(id);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.log.filter((l) => l.startsWith("chime")).length - before).toBe(chimes);
  });
});

it("the test blinks six times with at least 1 and restores the title", async () => {
  const w = world();
  w.api.testAttention();
  await vi.advanceTimersByTimeAsync(20000);
  expect(w.titles.filter((t) => t.startsWith("●"))).toEqual(Array(6).fill("● 1 esperando · PellMorane"));
  expect(w.titles.at(-1)).toBe("PellMorane");
  expect(w.log.filter((l) => l.startsWith("notice"))).toEqual(["notice Prueba del aviso: así te llama PellMorane cuando el agente espera tu respuesta."]);
});

it("names permissions and questions in the singular or plural", () => {
  expect([waitingText(1, 0), waitingText(2, 1), waitingText(0, 3)]).toEqual([
    "1 permiso sin responder. El agente está esperando.",
    "2 permisos y 1 pregunta sin responder. El agente está esperando.",
    "3 preguntas sin responder. El agente está esperando.",
  ]);
});

it("the chime is two sine tones with the rising and falling envelope", async () => {
  const calls: string[] = [];
  const param = (name: string) => ({
    setValueAtTime: (v: number, t: number) => calls.push(`${name} set ${v} @${t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`${name} ramp ${v} @${t.toFixed(3)}`),
  });
  let n = 0;
  const audio: ChimeAudio = {
    currentTime: 2,
    destination: "out",
    resume: () => Promise.reject(new Error("sin audio")),
    createOscillator: () => {
      const i = n++;
      return { type: "", frequency: param(`f${i}`), connect: () => calls.push(`o${i} connect`), start: (t) => calls.push(`o${i} start @${t.toFixed(3)}`), stop: (t) => calls.push(`o${i} stop @${t.toFixed(3)}`) };
    },
    createGain: () => ({ gain: param("g"), connect: (to) => calls.push(`g connect ${to}`) }),
  };
  await playChime(audio);
  expect(calls).toEqual([
    "f0 set 880 @2.000", "g set 0.0001 @2.000", "g ramp 0.22 @2.025", "g ramp 0.0001 @2.450", "o0 connect", "g connect out", "o0 start @2.000", "o0 stop @2.500",
    "f1 set 1174.7 @2.180", "g set 0.0001 @2.180", "g ramp 0.22 @2.205", "g ramp 0.0001 @2.630", "o1 connect", "g connect out", "o1 start @2.180", "o1 stop @2.680",
  ]);
});

describe("the desktop notice", () => {
  const page = (permission: PageNotifications["permission"], answer: PageNotifications["permission"] = "granted", shown: string[] = []): PageNotifications => ({
    permission,
    requestPermission: async () => answer,
    show: (t, b) => void shown.push(`page ${t}: ${b}`),
  });
  it.each([
    ["the plugin while the page is undecided", true, "default", ["plugin T: B"]],
    ["the plugin after the page granted", true, "granted", ["plugin T: B"]],
    ["nothing after the page denied and the plugin's request fails", "refuse", "denied", []],
    ["the page when the plugin fails", "fail", "granted", ["page T: B"]],
    ["the page after asking, when the plugin fails", "fail", "default", ["page T: B"]],
  ] as const)("goes through %s", async (_, plugin, permission, want) => {
    const shown: string[] = [];
    await sendNotice("T", "B", {
      granted: async () => {
        if (plugin === "fail") throw new Error("Disponible solo en la app de escritorio");
        return plugin === true;
      },
      request: async () => {
        if (plugin === "refuse") throw new Error("no");
        return "granted";
      },
      show: async (t, b) => {
        if (plugin === "fail") throw new Error("Disponible solo en la app de escritorio");
        shown.push(`plugin ${t}: ${b}`);
      },
    }, page(permission, "granted", shown));
    expect(shown).toEqual(want);
  });
});

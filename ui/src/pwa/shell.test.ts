import { describe, expect, it } from "vitest";

import { ApiError } from "./api";
import { projectRows } from "./sessions";
import { createShell, ocPath } from "./shell";
import { fakePhoneApi } from "./testing/fakeApi";

const DIR = "/home/ana/mi proyecto";

function fakeApi(routes: Record<string, () => Promise<unknown>>) {
  return fakePhoneApi(({ path }) => {
    const route = routes[path];
    return route ? route() : Promise.reject(new ApiError("no existe", 404));
  });
}

const info = (projects: string[]) => ({ current: projects[0] ?? "", desktop: {}, errors: {}, prefs: null, projects, routines: [], voice: false });

describe("the shell's load", () => {
  it("reads every project through /oc/ with its folder, and keeps what happened while it read", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { api, paths } = fakeApi({
      "/hub/info": async () => info([DIR]),
      [ocPath("/session", DIR)]: async () => {
        await gate;
        return [{ id: "a", title: "a", directory: DIR, time: { created: 1, updated: 1 } }];
      },
      [ocPath("/session/status", DIR)]: async () => ({}),
      [ocPath("/permission", DIR)]: async () => [],
      [ocPath("/question", DIR)]: async () => [],
    });
    const shell = createShell(api);
    const loading = shell.load();
    await new Promise((r) => setTimeout(r, 0));
    // The session starts working while its list is on the way.
    shell.applyEvent({ directory: DIR, type: "session.status", properties: { sessionID: "a", status: { type: "busy" } } });
    release();
    await loading;
    expect(paths()).toContain("/oc/session?directory=%2Fhome%2Fana%2Fmi%20proyecto");
    const state = shell.store.getState();
    expect(state.sessionsLoaded).toBe(true);
    expect(projectRows(state.sessions, DIR).map((r) => [r.session.id, r.state])).toEqual([["a", "busy"]]);
  });

  it("shows a project's failure beside the others and keeps a failed overview's text", async () => {
    const { api } = fakeApi({
      "/hub/info": async () => info(["/ok", "/broken"]),
      [ocPath("/session", "/ok")]: async () => [],
      [ocPath("/session", "/broken")]: () => Promise.reject(new ApiError("opencode no está disponible", 502)),
    });
    const shell = createShell(api);
    await shell.load();
    expect(shell.store.getState().projectErrors).toEqual({ "/broken": "opencode no está disponible" });

    const down = createShell(fakeApi({ "/hub/info": () => Promise.reject(new ApiError("El acceso remoto está apagado", 403)) }).api);
    await down.load();
    expect(down.store.getState()).toMatchObject({ info: null, loadError: "El acceso remoto está apagado" });
  });

  it("runs once more when asked during a load, never two at once", async () => {
    let reads = 0;
    let inFlight = 0;
    let most = 0;
    const { api } = fakeApi({
      "/hub/info": async () => {
        reads++;
        most = Math.max(most, ++inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        return info([]);
      },
    });
    const shell = createShell(api);
    const first = shell.load();
    void shell.load();
    void shell.load();
    await first;
    expect(reads).toBe(2);
    expect(most).toBe(1);
  });
});

describe("the last list seen", () => {
  it("is kept after a load and shown by the next start while the PC does not answer", async () => {
    const kept = new Map<string, string>();
    const storage = { getItem: (key: string) => kept.get(key) ?? null, setItem: (key: string, value: string) => void kept.set(key, value) };
    const { api } = fakeApi({
      "/hub/info": async () => info([DIR]),
      [ocPath("/session", DIR)]: async () => [{ id: "a", title: "a", directory: DIR, time: { created: 1, updated: 1 } }],
    });
    await createShell(api, storage).load();
    await new Promise((r) => setTimeout(r, 700));
    const away = createShell(fakeApi({ "/hub/info": () => Promise.reject(new ApiError("Sin conexión con la PC", 0)) }).api, storage);
    await away.load();
    const state = away.store.getState();
    expect(state.loadError).toBe("Sin conexión con la PC");
    expect(state.info?.projects).toEqual([DIR]);
    expect(projectRows(state.sessions, DIR).map((r) => r.session.id)).toEqual(["a"]);
  });

  it("starts empty from nothing kept or from something unreadable", () => {
    for (const text of [null, "{", '{"info":{"projects":"no"},"sessions":{}}']) {
      const shell = createShell(fakeApi({}).api, { getItem: () => text, setItem: () => {} });
      expect(shell.store.getState().info).toBeNull();
      expect(shell.store.getState().sessionsLoaded).toBe(false);
    }
  });
});

// The app shell's state: the PC's overview ("/hub/info"), every project's sessions and the connection's
// state. A load reads everything again; events that arrive while it runs are applied again on top of
// it, so nothing that happened during the read is lost. The last overview and list are kept in the phone's
// storage, so an app started away from the PC shows what it last saw while it tries to reach it.
import { createStore, type StoreApi } from "zustand/vanilla";

import { isRecord } from "../base/record";
import type { DesktopStatus } from "../bridge/desktop";
import type { RoutineView } from "../bridge/routines";
import type { PermissionRequest, QuestionRequest, Session, SessionStatus } from "../common/agent/types";
import type { PhoneApi } from "./api";
import type { LinkStatus } from "./connection";
import { EMPTY_SESSIONS, fromSnapshot, reduceEvent, type ProjectSnapshot, type SessionsState } from "./sessions";

export interface HubInfo {
  current: string;
  desktop: DesktopStatus;
  errors: Record<string, string>;
  prefs: unknown;
  projects: string[];
  routines: RoutineView[];
  voice: boolean;
}

export interface ShellState {
  info: HubInfo | null;
  /** The last failed load's text; null once a load succeeded. */
  loadError: string | null;
  /** Per project folder, the text of a failed session read. */
  projectErrors: Record<string, string>;
  sessions: SessionsState;
  /** True once the sessions of every project were read once. */
  sessionsLoaded: boolean;
  link: LinkStatus;
}

export interface Shell {
  store: StoreApi<ShellState>;
  /** Reads the overview and every project's sessions again. Calls made during a load run it once more after. */
  load(): Promise<void>;
  /** Reads the overview alone (routines, desktop, voice), leaving the sessions as they are. */
  loadInfo(): Promise<void>;
  applyEvent(event: unknown): void;
  setLink(link: LinkStatus): void;
  /** Takes the overview's desktop status after a change made from here. */
  setDesktop(desktop: DesktopStatus): void;
}

/** A GET on opencode through "/oc/" for one project folder. */
export function ocPath(path: string, directory: string): string {
  return `/oc${path}${path.includes("?") ? "&" : "?"}directory=${encodeURIComponent(directory)}`;
}

const asArray = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const asObject = <T>(value: unknown): Record<string, T> => (isRecord(value) ? (value as Record<string, T>) : {});

async function readProject(api: PhoneApi, directory: string): Promise<ProjectSnapshot> {
  const [sessions, statuses, permissions, questions] = await Promise.all([
    api.json<unknown>(ocPath("/session", directory)),
    api.json<unknown>(ocPath("/session/status", directory)).catch(() => ({})),
    api.json<unknown>(ocPath("/permission", directory)).catch(() => []),
    api.json<unknown>(ocPath("/question", directory)).catch(() => []),
  ]);
  return {
    directory,
    sessions: asArray<Session>(sessions),
    statuses: asObject<SessionStatus>(statuses),
    permissions: asArray<PermissionRequest>(permissions),
    questions: asArray<QuestionRequest>(questions),
  };
}

export const LAST_SEEN_KEY = "pellmorane-pwa:last-seen";
const SAVE_DELAY_MS = 500;

interface LastSeen {
  info: HubInfo;
  sessions: SessionsState;
}

function readLastSeen(kept: Pick<Storage, "getItem"> | undefined): LastSeen | null {
  try {
    const value = JSON.parse(kept?.getItem(LAST_SEEN_KEY) ?? "null") as Partial<LastSeen> | null;
    const info = value?.info;
    const sessions = value?.sessions;
    if (!info || typeof info !== "object" || !Array.isArray(info.projects)) return null;
    if (!sessions || typeof sessions !== "object") return null;
    return {
      info,
      sessions: {
        sessions: asObject<SessionsState["sessions"][string]>(sessions.sessions),
        busy: asObject<true>(sessions.busy),
        errors: asObject<string>(sessions.errors),
        asks: asObject<SessionsState["asks"][string]>(sessions.asks),
      },
    };
  } catch {
    return null;
  }
}

/** `kept`: where the last overview and list are kept between starts (the phone's localStorage). */
export function createShell(api: PhoneApi, kept?: Pick<Storage, "getItem" | "setItem">): Shell {
  const last = readLastSeen(kept);
  const store = createStore<ShellState>(() => ({
    info: last?.info ?? null,
    loadError: null,
    projectErrors: {},
    sessions: last?.sessions ?? EMPTY_SESSIONS,
    sessionsLoaded: last !== null,
    link: { state: "connecting", error: null },
  }));
  if (kept) {
    let timer: ReturnType<typeof setTimeout> | null = null;
    store.subscribe((state, before) => {
      if (timer !== null || !state.info || (state.info === before.info && state.sessions === before.sessions)) return;
      timer = setTimeout(() => {
        timer = null;
        const { info, sessions } = store.getState();
        try {
          kept.setItem(LAST_SEEN_KEY, JSON.stringify({ info, sessions }));
        } catch {
          // storage full or refused: the next start without the PC shows no list
        }
      }, SAVE_DELAY_MS);
    });
  }
  // Events seen since the running load started, applied again over its result.
  let during: unknown[] | null = null;
  let running: Promise<void> | null = null;
  let again = false;

  async function loadOnce(): Promise<void> {
    during = [];
    try {
      const info = await api.json<HubInfo>("/hub/info");
      store.setState({ info, loadError: null });
      const projects = Array.isArray(info.projects) ? info.projects : [];
      const read = await Promise.all(projects.map((directory) => readProject(api, directory).then(
        (snapshot) => ({ directory, snapshot, error: null as string | null }),
        (error: unknown) => ({ directory, snapshot: null, error: error instanceof Error ? error.message : String(error) }),
      )));
      const projectErrors: Record<string, string> = {};
      const snapshots: ProjectSnapshot[] = [];
      for (const entry of read) {
        if (entry.snapshot) snapshots.push(entry.snapshot);
        else if (entry.error !== null) projectErrors[entry.directory] = entry.error;
      }
      let sessions = fromSnapshot(snapshots, asObject<string>(info.errors));
      // A project that could not be read keeps what the phone knew of it.
      const previous = store.getState().sessions;
      for (const directory of Object.keys(projectErrors))
        for (const [id, session] of Object.entries(previous.sessions))
          if (session.directory === directory) sessions.sessions[id] = session;
      for (const event of during) sessions = reduceEvent(sessions, event);
      store.setState({ sessions, projectErrors, sessionsLoaded: true });
    } catch (error) {
      store.setState({ loadError: error instanceof Error ? error.message : String(error) });
    } finally {
      during = null;
    }
  }

  function load(): Promise<void> {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      do {
        again = false;
        await loadOnce();
      } while (again);
      running = null;
    })();
    return running;
  }

  return {
    store,
    load,
    async loadInfo() {
      try {
        store.setState({ info: await api.json<HubInfo>("/hub/info"), loadError: null });
      } catch (error) {
        store.setState({ loadError: error instanceof Error ? error.message : String(error) });
      }
    },
    applyEvent(event) {
      during?.push(event);
      const before = store.getState().sessions;
      const after = reduceEvent(before, event);
      if (after !== before) store.setState({ sessions: after });
    },
    setLink: (link) => store.setState({ link }),
    setDesktop(desktop) {
      const info = store.getState().info;
      if (info) store.setState({ info: { ...info, desktop } });
    },
  };
}

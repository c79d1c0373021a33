// The app shell's state: the PC's overview ("/hub/info"), every project's sessions and the connection's
// state. A load reads everything again; events that arrive while it runs are applied again on top of
// it, so nothing that happened during the read is lost.
import { createStore, type StoreApi } from "zustand/vanilla";

import type { DesktopStatus } from "../bridge/desktop";
import type { RoutineView } from "../bridge/routines";
import type { PermissionRequest, QuestionRequest, Session, SessionStatus } from "../features/agent/types";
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
const asObject = <T>(value: unknown): Record<string, T> =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, T>) : {};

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

export function createShell(api: PhoneApi): Shell {
  const store = createStore<ShellState>(() => ({
    info: null,
    loadError: null,
    projectErrors: {},
    sessions: EMPTY_SESSIONS,
    sessionsLoaded: false,
    link: { state: "connecting", error: null },
  }));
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

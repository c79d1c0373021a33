// Calling the user while the agent waits for an answer: a sticky toast, the window raised and marked
// urgent, the title blinking with the waiting count, a few chimes and a desktop notice; any interaction
// silences the sound. A top-level session finishing out of the user's sight chimes once.

import { createStore, type StoreApi } from "zustand/vanilla";

import { countText } from "../../base/plural";
import { SETTINGS } from "../../base/storageKeys";
import type { AgentState } from "../agent";
import type { ChimeAudio } from "./chime";

export const WINDOW_TITLE = "PellMorane";
export const BLINK_MS = 1100;
export const CHIME_EVERY_MS = 5000;
export const CHIMES = 3;
export const ATTENTION_EVERY_MS = 4000;
export const FOCUS_GRACE_MS = 1500;
export const TEST_BLINKS = 6;
export const NOTICE_TITLE = "PellMorane necesita tu respuesta";
export const ALERT_TITLE = "El agente necesita tu respuesta";
export const TEST_NOTICE = "Prueba del aviso: así te llama PellMorane cuando el agente espera tu respuesta.";

export interface AttentionState {
  sound: boolean;
  desktop: boolean;
  alerting: boolean;
  silenced: boolean;
  count: number;
}

export interface AttentionToast {
  kind: "warning";
  title: string;
  detail: string;
  sticky: true;
  actions: Array<{ label: string; primary?: boolean; run: () => void }>;
}

export interface AttentionWindow {
  isMinimized(): Promise<boolean>;
  unminimize(): Promise<unknown>;
  show(): Promise<unknown>;
  setFocus(): Promise<unknown>;
  requestAttention(kind: "Critical" | null): Promise<unknown>;
  setTitle(title: string): Promise<unknown>;
}

export interface AttentionDeps {
  agent: {
    store: StoreApi<AgentState>;
    onSessionDone(handler: (id: string) => void): () => void;
    selectSession(id: string): void;
  };
  showAgent(): void;
  // The agent panel shows this session in the focused window.
  inFront(sessionId: string): boolean;
  pushToast(toast: AttentionToast): number;
  dismissToast(id: number): void;
  inDesktopApp(): boolean;
  win: AttentionWindow;
  setPageTitle(title: string): void;
  notice(body: string): Promise<void>;
  // null without audio support.
  createAudio(): ChimeAudio | null;
  chime(audio: ChimeAudio): Promise<void>;
  // Where pointer, key and focus events are caught.
  events: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  load<T>(name: string, fallback: T): T;
  save(name: string, value: unknown): void;
  now(): number;
}

/** "1 permiso y 2 preguntas sin responder. El agente está esperando." */
export function waitingText(permissions: number, questions: number): string {
  const parts: string[] = [];
  if (permissions > 0) parts.push(countText(permissions, "permiso", "permisos"));
  if (questions > 0) parts.push(countText(questions, "pregunta", "preguntas"));
  return `${parts.join(" y ")} sin responder. El agente está esperando.`;
}

export const blinkTitle = (count: number) => `● ${count} esperando · ${WINDOW_TITLE}`;

type Timer = ReturnType<typeof setInterval>;
interface RunningAlert {
  started: number;
  toast: number;
  blink: Timer;
  blinkOn: boolean;
  chimes?: Timer;
  attention?: Timer;
  unlisten?: () => void;
}

const pendingOf = (s: AgentState) => s.permissions.length + s.questions.length;

export function createAttention(deps: AttentionDeps) {
  const stored = deps.load<unknown>(SETTINGS.attentionPrefs.name, {});
  const prefs = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
  const store = createStore<AttentionState>()(() => ({
    sound: prefs.sound !== false,
    desktop: prefs.desktop !== false,
    alerting: false,
    silenced: false,
    count: 0,
  }));
  const get = store.getState;
  const savePrefs = () => deps.save(SETTINGS.attentionPrefs.name, { sound: get().sound, desktop: get().desktop });

  let audio: ChimeAudio | null | undefined;
  const audioOutput = () => {
    if (audio === undefined) {
      try {
        audio = deps.createAudio();
      } catch {
        audio = null;
      }
    }
    return audio;
  };
  const chime = () => {
    if (!get().sound) return;
    const output = audioOutput();
    // The chime is one of the alert's ways; the others still tell the user.
    if (output) deps.chime(output).catch(() => {});
  };
  const quietly = (call: () => Promise<unknown>) => {
    try {
      // Title and attention marks are hints only; a window that refuses one is no failure of the user's.
      call().catch(() => {});
    } catch {
      // a window operation that throws at once is ignored like one that fails later
    }
  };
  const setTitle = (title: string) => {
    if (deps.inDesktopApp()) quietly(() => deps.win.setTitle(title));
    else deps.setPageTitle(title);
  };
  const notice = (body: string) => {
    // A notice the desktop refuses has nowhere better to go: it is itself the way of telling.
    if (get().desktop) deps.notice(body).catch(() => {});
  };

  async function raiseWindow(): Promise<void> {
    audioOutput();
    if (!deps.inDesktopApp()) return;
    try {
      if (await deps.win.isMinimized()) {
        // Each step of the raise stands alone (dropped when refused): one the window manager refuses must not stop the next.
        const steps = [() => deps.win.unminimize(), () => deps.win.show(), () => deps.win.setFocus()];
        for (const step of steps) await step().catch(() => {});
      }
    } catch {
      // the raise is best effort
    }
    quietly(() => deps.win.requestAttention("Critical"));
  }

  // One running alert's timers, listeners and toast.
  let alert: RunningAlert | undefined;

  function silenceAttention(): void {
    if (!alert || !get().alerting) return;
    if (alert.chimes !== undefined) clearInterval(alert.chimes);
    alert.chimes = undefined;
    alert.unlisten?.();
    alert.unlisten = undefined;
    store.setState({ silenced: true });
  }

  function goToPending(): void {
    const s = deps.agent.store.getState();
    const id = s.permissions[0]?.sessionID ?? s.questions[0]?.sessionID;
    deps.showAgent();
    if (id) deps.agent.selectSession(id);
  }

  function startAlert(): void {
    if (alert) return;
    store.setState({ alerting: true, silenced: false });
    const s = deps.agent.store.getState();
    const toast = deps.pushToast({
      kind: "warning",
      title: ALERT_TITLE,
      detail: waitingText(s.permissions.length, s.questions.length),
      sticky: true,
      actions: [
        { label: "Responder", primary: true, run: goToPending },
        { label: "Silenciar", run: silenceAttention },
      ],
    });
    const started = deps.now();
    const current: RunningAlert = { started, toast, blinkOn: false, blink: setInterval(() => {
      current.blinkOn = !current.blinkOn;
      setTitle(current.blinkOn ? blinkTitle(get().count) : WINDOW_TITLE);
    }, BLINK_MS) };
    alert = current;
    void raiseWindow();
    notice(waitingText(s.permissions.length, s.questions.length));
    chime();
    let chimed = 1;
    current.chimes = setInterval(() => {
      chime();
      if (++chimed >= CHIMES && current.chimes !== undefined) {
        clearInterval(current.chimes);
        current.chimes = undefined;
      }
    }, CHIME_EVERY_MS);
    if (deps.inDesktopApp()) current.attention = setInterval(() => quietly(() => deps.win.requestAttention("Critical")), ATTENTION_EVERY_MS);
    const interact = () => silenceAttention();
    const focused = () => {
      if (deps.now() - started >= FOCUS_GRACE_MS) silenceAttention();
    };
    const capture = { capture: true } as const;
    deps.events.addEventListener("pointerdown", interact, capture);
    deps.events.addEventListener("keydown", interact, capture);
    deps.events.addEventListener("focus", focused, capture);
    current.unlisten = () => {
      deps.events.removeEventListener("pointerdown", interact, capture);
      deps.events.removeEventListener("keydown", interact, capture);
      deps.events.removeEventListener("focus", focused, capture);
    };
  }

  function stopAlert(): void {
    const current = alert;
    if (!current) return;
    alert = undefined;
    current.unlisten?.();
    clearInterval(current.blink);
    if (current.chimes !== undefined) clearInterval(current.chimes);
    if (current.attention !== undefined) clearInterval(current.attention);
    store.setState({ alerting: false, silenced: false });
    setTitle(WINDOW_TITLE);
    deps.dismissToast(current.toast);
    if (deps.inDesktopApp()) quietly(() => deps.win.requestAttention(null));
  }

  function completionChime(id: string): void {
    const s = deps.agent.store.getState();
    const session = s.sessions.find((x) => x.id === id);
    if (!session || session.parentID) return;
    if (s.permissions.some((p) => p.sessionID === id) || s.questions.some((q) => q.sessionID === id)) return;
    if (deps.inFront(id)) return;
    chime();
  }

  let watching: (() => void) | undefined;

  function startAttentionWatcher(): () => void {
    if (watching) return watching;
    const follow = (s: AgentState) => {
      const count = pendingOf(s);
      if (count === get().count && (count > 0) === !!alert) return;
      store.setState({ count });
      if (count > 0) startAlert();
      else stopAlert();
    };
    const unsubscribe = deps.agent.store.subscribe(follow);
    const undone = deps.agent.onSessionDone(completionChime);
    follow(deps.agent.store.getState());
    const stop = () => {
      unsubscribe();
      undone();
      watching = undefined;
      stopAlert();
    };
    watching = stop;
    return stop;
  }

  let testBlink: ReturnType<typeof setInterval> | undefined;

  function testAttention(): void {
    chime();
    void raiseWindow();
    notice(TEST_NOTICE);
    if (testBlink !== undefined) clearInterval(testBlink);
    let ticks = 0;
    const timer = setInterval(() => {
      ticks++;
      if (ticks <= TEST_BLINKS * 2 - 1) {
        if (!alert) setTitle(ticks % 2 === 1 ? blinkTitle(Math.max(get().count, 1)) : WINDOW_TITLE);
        return;
      }
      clearInterval(timer);
      if (testBlink === timer) testBlink = undefined;
      if (!alert) setTitle(WINDOW_TITLE);
    }, BLINK_MS);
    testBlink = timer;
  }

  return {
    store,
    startAttentionWatcher,
    silenceAttention,
    goToPending,
    testAttention,
    setSound(flag: boolean) {
      store.setState({ sound: flag });
      savePrefs();
    },
    setDesktop(flag: boolean) {
      store.setState({ desktop: flag });
      savePrefs();
    },
  };
}

export type AttentionApi = ReturnType<typeof createAttention>;

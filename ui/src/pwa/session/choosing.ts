// The model and agent of the followed session's prompts: the desktop's preferences and what opencode
// offers, each read once (and again after a failed read), and the choice made on this phone, kept per
// session in its storage.
import { isRecord } from "../../base/record";
import type { CommandInfo } from "../../common/agent/types";
import type { PhoneApi } from "../api";
import { adoptChoice, desktopChoice, keepChoice, keptChoice, offerFrom, resolveChoice, type Choice, type DesktopChoice, type Offer, type Resolved } from "./choice";
import type { SessionPaths } from "./requests";

export interface ChoiceState {
  /** opencode's models, agents and commands; null until read (and when the read failed). */
  offer: Offer | null;
  /** The model and agent chosen on this phone for the session. */
  choice: Choice;
  desktop: DesktopChoice;
}

/** The part of the session's store the choosing keeps. */
export interface ChoiceView {
  get(): ChoiceState;
  set(change: Partial<ChoiceState>): void;
}

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

/** The choosing's part of a new store: what was chosen here for the session before. */
export function initialChoice(storage: Storage | undefined, sessionId: string | null): ChoiceState {
  return { offer: null, choice: storage ? keptChoice(storage, sessionId) : {}, desktop: {} };
}

/** `read`, shared by every caller while it is on its way or once it succeeded; a failure answers `fallback` and the next call reads again. */
export function readOnce<T>(read: () => Promise<T>, fallback: T): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () =>
    (pending ??= read().catch(() => {
      pending = null;
      return fallback;
    }));
}

export function createChoosing(api: PhoneApi, paths: SessionPaths, view: ChoiceView, storage: Storage | undefined, now: () => number) {
  const desktopPrefs = readOnce(async () => {
    const answer = await api.json<unknown>("/hub/info");
    const value = isRecord(answer) ? answer.prefs : null;
    view.set({ desktop: desktopChoice(value) });
    return value;
  }, null);

  // Without the offer the choices go as they are and opencode says what it refuses.
  const loadOffer = readOnce(async (): Promise<Offer | null> => {
    const [providers, agents, commands] = await Promise.all([
      api.json<unknown>(paths.oc("/config/providers")),
      api.json<unknown>(paths.oc("/agent")),
      api.json<unknown>(paths.oc("/command")),
      desktopPrefs(),
    ]);
    const offer = offerFrom(providers, agents, commands, view.get().desktop.zenFreeOnly === true);
    view.set({ offer });
    return offer;
  }, null);

  return {
    /** Starts both reads. */
    read(): void {
      void desktopPrefs();
      void loadOffer();
    },
    /** What a prompt goes with and the commands opencode runs, once both reads are over (failed ones as they are). */
    async forSending(): Promise<{ resolved: Resolved; commands: CommandInfo[] }> {
      await Promise.all([desktopPrefs(), loadOffer()]);
      const { choice, desktop, offer } = view.get();
      return { resolved: resolveChoice(choice, desktop, offer), commands: offer?.commands ?? [] };
    },
    /** Keeps a model or agent chosen for the session (null: the new one not made yet). */
    choose(sessionId: string | null, change: Choice): void {
      view.set({ choice: { ...view.get().choice, ...change } });
      if (storage) keepChoice(storage, sessionId, change, now());
    },
    /** A session just made takes the choice made before it existed. */
    adopt(sessionId: string): void {
      if (storage) adoptChoice(storage, sessionId, now());
    },
  };
}

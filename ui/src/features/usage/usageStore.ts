// The usage store: the last spend, Go and ChatGPT records with their errors, the caps, and the polling.

import { createStore, type StoreApi } from "zustand/vanilla";

import { SETTINGS } from "../../base/storageKeys";
import type { AccountUsage, GoUsage, ProviderSpend } from "../../bridge/accounts";
import { errorText } from "../../base/errors";
import type { AgentState } from "../agent";
import { storedLimits, type GoLimits } from "../../common/usage/quota";

export const USAGE_PERIOD_MS = 60_000;
const GO = "opencode-go";
const CHATGPT = "openai";

export interface UsageState {
  usage: ProviderSpend | null;
  error: string | null;
  go: GoUsage | null;
  goError: string | null;
  chatgpt: AccountUsage | null;
  chatgptError: string | null;
  limits: GoLimits;
}

export interface UsageDeps {
  inDesktopApp(): boolean;
  providerUsage(provider: string): Promise<ProviderSpend>;
  goUsage(): Promise<GoUsage>;
  chatgptUsage(): Promise<AccountUsage>;
  remoteSetPrefs(prefs: unknown): Promise<unknown>;
  load<T>(name: string, fallback: T): T;
  save(name: string, value: unknown): void;
  agent: { store: StoreApi<AgentState>; onSessionDone(handler: (id: string) => void): () => void };
  pageHidden(): boolean;
  periodMs?: number;
}

export function createUsage(deps: UsageDeps) {
  const entry = SETTINGS.usageGoLimits;
  const store = createStore<UsageState>()(() => ({
    usage: null, error: null, go: null, goError: null, chatgpt: null, chatgptError: null,
    limits: storedLimits(deps.load<unknown>(entry.name, entry.fallback), entry.fallback),
  }));
  const get = store.getState;

  const mirror = (limits: GoLimits) => {
    // Only the phone's estimate reads the caps, and they go again with the next change.
    if (deps.inDesktopApp()) void deps.remoteSetPrefs({ usageLimits: limits }).catch(() => {});
  };
  mirror(get().limits);
  store.subscribe((s, before) => {
    if (s.limits === before.limits) return;
    deps.save(entry.name, s.limits);
    mirror(s.limits);
  });

  // One call in flight per command: later askers share its promise.
  function singleFlight<T>(read: () => Promise<T>, done: (value: T) => Partial<UsageState>, failed: (text: string) => Partial<UsageState>) {
    let pending: Promise<void> | null = null;
    return (): Promise<void> => {
      if (!deps.inDesktopApp()) return Promise.resolve();
      pending ??= read()
        .then((value) => store.setState(done(value)), (failure) => store.setState(failed(errorText(failure))))
        .finally(() => {
          pending = null;
        });
      return pending;
    };
  }

  const refreshSpend = singleFlight(() => deps.providerUsage(GO), (usage) => ({ usage, error: null }), (error) => ({ error }));
  const refreshGoUsage = singleFlight(deps.goUsage, (go) => ({ go, goError: null }), (goError) => ({ goError }));
  const refreshChatGptUsage = singleFlight(deps.chatgptUsage, (chatgpt) => ({ chatgpt, chatgptError: null }), (chatgptError) => ({ chatgptError }));

  const onChatGpt = () => deps.agent.store.getState().model.providerID === CHATGPT;

  function refreshAll(): Promise<unknown> {
    return Promise.all([refreshSpend(), refreshGoUsage(), onChatGpt() ? refreshChatGptUsage() : undefined]);
  }

  let stopPolling: (() => void) | null = null;
  // The page polls for as long as it lives; the returned stop is for tests.
  function startUsagePolling(): () => void {
    if (stopPolling || !deps.inDesktopApp()) return stopPolling ?? (() => {});
    void refreshAll();
    const timer = setInterval(() => {
      if (!deps.pageHidden()) void refreshAll();
    }, deps.periodMs ?? USAGE_PERIOD_MS);
    const stopDone = deps.agent.onSessionDone(() => void refreshAll());
    const stopModel = deps.agent.store.subscribe((s, before) => {
      if (s.model.providerID === CHATGPT && before.model.providerID !== CHATGPT) void refreshChatGptUsage();
    });
    stopPolling = () => {
      clearInterval(timer);
      stopDone();
      stopModel();
      stopPolling = null;
    };
    return stopPolling;
  }

  const setLimits = (limits: GoLimits) => store.setState({ limits });

  return { store, refreshSpend, refreshGoUsage, refreshChatGptUsage, refreshAll, startUsagePolling, setLimits };
}

export type UsageApi = ReturnType<typeof createUsage>;

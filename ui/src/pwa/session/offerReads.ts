// What the session's choices are made of, each read once (and again after a failed read): the desktop's
// mirrored choice of model, and what opencode offers.
import type { StoreApi } from "zustand/vanilla";

import type { PhoneApi } from "../api";
import { desktopChoice, offerFrom, type Offer } from "./choice";
import type { SessionViewState } from "./store";

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

export function offerReads(api: PhoneApi, oc: (path: string) => string, store: StoreApi<SessionViewState>) {
  // The desktop's choice of model, read once (and again after a failed read).
  let prefs: Promise<unknown> | null = null;
  const desktopPrefs = () => {
    prefs ??= api.json<unknown>("/hub/info").then(
      (answer) => {
        const value = isRecord(answer) ? answer.prefs : null;
        store.setState({ desktop: desktopChoice(value) });
        return value;
      },
      () => {
        prefs = null;
        return null;
      },
    );
    return prefs;
  };

  // What opencode offers, read once (and again after a failed read). Without it the choices go as they
  // are and opencode says what it refuses.
  let offered: Promise<Offer | null> | null = null;
  const loadOffer = () => {
    offered ??= (async () => {
      const [providers, agents, commands] = await Promise.all([
        api.json<unknown>(oc("/config/providers")),
        api.json<unknown>(oc("/agent")),
        api.json<unknown>(oc("/command")),
        desktopPrefs(),
      ]);
      const offer = offerFrom(providers, agents, commands, store.getState().desktop.zenFreeOnly === true);
      store.setState({ offer });
      return offer;
    })().catch(() => {
      offered = null;
      return null;
    });
    return offered;
  };

  return { desktopPrefs, loadOffer };
}

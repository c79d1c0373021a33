// The quick input's state: open or closed, the text, and at most one pending pick or input request.

import { createStore } from "zustand/vanilla";

import type { PickItem } from "./modes";

export interface PickOptions {
  title?: string;
  placeholder?: string;
  favorites?: boolean;
}

export interface InputOptions {
  title?: string;
  prompt?: string;
  placeholder?: string;
  value?: string;
  validate?: (text: string) => string | null | undefined;
}

export type QuickRequest =
  | { kind: "pick"; items: PickItem[]; options: PickOptions; answer: (item: PickItem | undefined) => void }
  | { kind: "input"; options: InputOptions; answer: (text: string | undefined) => void };

export interface QuickInputState {
  open: boolean;
  value: string;
  request: QuickRequest | null;
  // Changes at every opening, so an opening with the same text still resets the selection.
  opening: number;
}

export function createQuickInput(onOpenWithoutRequest: () => void = () => {}) {
  const store = createStore<QuickInputState>()(() => ({ open: false, value: "", request: null, opening: 0 }));

  const answerPending = () => {
    const pending = store.getState().request;
    if (!pending) return;
    store.setState({ request: null });
    if (pending.kind === "pick") pending.answer(undefined);
    else pending.answer(undefined);
  };

  const showQuickInput = (prefix = "") => {
    answerPending();
    store.setState((s) => ({ open: true, value: prefix, request: null, opening: s.opening + 1 }));
    onOpenWithoutRequest();
  };

  const hideQuickInput = () => {
    answerPending();
    store.setState({ open: false, request: null });
  };

  const quickPick = (items: PickItem[], options: PickOptions = {}): Promise<PickItem | undefined> => {
    answerPending();
    return new Promise((resolve) => {
      store.setState((s) => ({ open: true, value: "", request: { kind: "pick", items, options, answer: resolve }, opening: s.opening + 1 }));
    });
  };

  const promptInput = (options: InputOptions = {}): Promise<string | undefined> => {
    answerPending();
    return new Promise((resolve) => {
      store.setState((s) => ({ open: true, value: options.value ?? "", request: { kind: "input", options, answer: resolve }, opening: s.opening + 1 }));
    });
  };

  // Closes and answers the pending request with the chosen value.
  const settle = (value: PickItem | string) => {
    const pending = store.getState().request;
    store.setState({ open: false, request: null });
    if (pending?.kind === "pick" && typeof value !== "string") pending.answer(value);
    if (pending?.kind === "input" && typeof value === "string") pending.answer(value);
  };

  return { store, showQuickInput, hideQuickInput, quickPick, promptInput, settle, setValue: (value: string) => store.setState({ value }) };
}

export type QuickInputApi = ReturnType<typeof createQuickInput>;

// The toast stack's store: at most five toasts, each dismissed after its kind's duration unless sticky.

import { createStore, type StoreApi } from "zustand/vanilla";

import { errorText } from "../../bridge";

export type ToastKind = "info" | "success" | "warning" | "error" | "progress";

export interface ToastAction {
  label: string;
  primary?: boolean;
  run: () => void;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  detail?: string;
  actions?: ToastAction[];
  sticky?: boolean;
  duration?: number;
}

export type NewToast = Omit<Toast, "id">;

export const TOAST_DURATIONS: Readonly<Record<ToastKind, number>> = Object.freeze({
  info: 4200,
  success: 10000,
  warning: 7000,
  error: 9000,
  progress: 0,
});

export const MAX_TOASTS = 5;

export interface ToastState {
  toasts: Toast[];
}

export interface ToastApi {
  store: StoreApi<ToastState>;
  pushToast(toast: NewToast): number;
  updateToast(id: number, change: Partial<NewToast>): void;
  dismissToast(id: number): void;
  notify: Record<"info" | "success" | "warning" | "error", (title: string, detail?: string) => number>;
  // As `notify`, but while the same toast (kind, title and detail) is shown it is kept up longer instead of
  // stacked again: for failures that repeat with every keystroke or tick.
  notifyOnce: Record<"info" | "success" | "warning" | "error", (title: string, detail?: string) => number>;
  withProgress<T>(title: string, action: () => Promise<T>, successTitle?: string): Promise<T>;
}

export function createToasts(): ToastApi {
  const store = createStore<ToastState>()(() => ({ toasts: [] }));
  const timers = new Map<number, ReturnType<typeof setTimeout>>();
  let counter = 0;

  const clearTimer = (id: number) => {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
  };
  const schedule = (id: number, ms: number) => {
    clearTimer(id);
    if (ms > 0) timers.set(id, setTimeout(() => dismissToast(id), ms));
  };
  const dismissToast = (id: number) => {
    clearTimer(id);
    store.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  };

  const pushToast = (toast: NewToast): number => {
    const id = ++counter;
    const all = [...store.getState().toasts, { ...toast, id }];
    for (const dropped of all.slice(0, Math.max(0, all.length - MAX_TOASTS))) clearTimer(dropped.id);
    store.setState({ toasts: all.slice(-MAX_TOASTS) });
    if (!toast.sticky) schedule(id, toast.duration ?? TOAST_DURATIONS[toast.kind]);
    return id;
  };

  const updateToast = (id: number, change: Partial<NewToast>) => {
    if (!store.getState().toasts.some((t) => t.id === id)) return;
    store.setState((s) => ({ toasts: s.toasts.map((t) => (t.id === id ? { ...t, ...change } : t)) }));
    if (change.kind && change.kind !== "progress" && !change.sticky) {
      schedule(id, change.duration ?? TOAST_DURATIONS[change.kind]);
    }
  };

  const kind = (k: "info" | "success" | "warning" | "error") => (title: string, detail?: string) =>
    pushToast(detail === undefined ? { kind: k, title } : { kind: k, title, detail });

  const once = (k: "info" | "success" | "warning" | "error") => (title: string, detail?: string) => {
    const shown = store.getState().toasts.find((t) => t.kind === k && t.title === title && t.detail === detail);
    if (!shown) return kind(k)(title, detail);
    if (!shown.sticky) schedule(shown.id, shown.duration ?? TOAST_DURATIONS[k]);
    return shown.id;
  };

  const withProgress = async <T>(title: string, action: () => Promise<T>, successTitle?: string): Promise<T> => {
    const id = pushToast({ kind: "progress", title });
    try {
      const result = await action();
      if (successTitle) updateToast(id, { kind: "success", title: successTitle });
      else dismissToast(id);
      return result;
    } catch (failure) {
      updateToast(id, { kind: "error", title: `${title}: falló`, detail: errorText(failure) });
      throw failure;
    }
  };

  return {
    store,
    pushToast,
    updateToast,
    dismissToast,
    notify: { info: kind("info"), success: kind("success"), warning: kind("warning"), error: kind("error") },
    notifyOnce: { info: once("info"), success: once("success"), warning: once("warning"), error: once("error") },
    withProgress,
  };
}

// The single dialog, the context menu and the image viewer: one request of each at a time.

import { createStore } from "zustand/vanilla";

export interface DialogButton {
  id: string;
  label: string;
  primary?: boolean;
  danger?: boolean;
}

export interface DialogOptions {
  message?: string;
  icon?: string;
  buttons?: DialogButton[];
}

export interface DialogRequest extends DialogOptions {
  title: string;
  buttons: DialogButton[];
  answer: (id: string | undefined) => void;
}

export function createDialogs() {
  const store = createStore<{ request: DialogRequest | null }>()(() => ({ request: null }));
  const answer = (id: string | undefined) => {
    const open = store.getState().request;
    if (!open) return;
    store.setState({ request: null });
    open.answer(id);
  };
  const showDialog = (title: string, options: DialogOptions = {}): Promise<string | undefined> => {
    answer(undefined);
    return new Promise((resolve) => {
      store.setState({ request: { ...options, title, buttons: options.buttons ?? [{ id: "ok", label: "Aceptar", primary: true }], answer: resolve } });
    });
  };
  const confirmAction = async (title: string, message: string, confirmLabel: string, danger = false): Promise<boolean> => {
    const ok: DialogButton = danger ? { id: "ok", label: confirmLabel, danger: true } : { id: "ok", label: confirmLabel, primary: true };
    const chosen = await showDialog(title, {
      message,
      icon: danger ? "warning" : "question",
      buttons: [{ id: "cancel", label: "Cancelar" }, ok],
    });
    return chosen === "ok";
  };
  return { store, showDialog, confirmAction, answerDialog: answer };
}

export type MenuItem =
  | { separator: true }
  | { separator?: false; label: string; icon?: string; keys?: string; danger?: boolean; disabled?: boolean; run: () => void };

export interface MenuRequest {
  x: number;
  y: number;
  items: MenuItem[];
}

export const MENU_BELOW_GAP = 4;

export function createMenus() {
  const store = createStore<{ menu: MenuRequest | null }>()(() => ({ menu: null }));
  const openMenuAt = (x: number, y: number, items: MenuItem[]) => store.setState({ menu: { x, y, items } });
  const openContextMenu = (event: { preventDefault(): void; stopPropagation?(): void; clientX: number; clientY: number }, items: MenuItem[]) => {
    event.preventDefault();
    event.stopPropagation?.();
    openMenuAt(event.clientX, event.clientY, items);
  };
  const openMenuBelow = (element: Element, items: MenuItem[]) => {
    const rect = element.getBoundingClientRect();
    openMenuAt(rect.left, rect.bottom + MENU_BELOW_GAP, items);
  };
  const closeMenu = () => store.setState({ menu: null });
  return { store, openContextMenu, openMenuBelow, openMenuAt, closeMenu };
}

// Up/Down over the enabled items, wrapping; from none, Down takes the first and Up the last.
export function moveMenuFocus(items: readonly MenuItem[], focused: number, step: 1 | -1): number {
  const usable = items.flatMap((item, i) => (item.separator || item.disabled ? [] : [i]));
  if (usable.length === 0) return -1;
  const at = usable.indexOf(focused);
  if (at < 0) return step === 1 ? usable[0]! : usable[usable.length - 1]!;
  return usable[(at + step + usable.length) % usable.length]!;
}

export interface ShownImage {
  url: string;
  alt: string;
}

export function createImageViewer() {
  const store = createStore<{ image: ShownImage | null }>()(() => ({ image: null }));
  const showImage = (url: string, alt = "imagen") => store.setState({ image: { url, alt } });
  const closeImage = () => store.setState({ image: null });
  return { store, showImage, closeImage };
}

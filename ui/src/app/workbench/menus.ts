// The frame's menus as item lists.

import { LINUX_TEXTS } from "../../base/linuxTexts";
import { baseName, samePath } from "../../base/path";
import type { MenuItem } from "../../features/widgets";

export const PROJECT_MENU_RECENT = 8;
export const WELCOME_RECENT = 7;

export function projectMenuItems(root: string | null, recent: readonly string[], open: { folder(): void; project(folder: string): void }): MenuItem[] {
  const items: MenuItem[] = [{ label: "Abrir carpeta…", icon: "folder-opened", keys: "ctrl+o", run: open.folder }];
  const others = recent.filter((folder) => !(root && samePath(folder, root))).slice(0, PROJECT_MENU_RECENT);
  if (others.length > 0) {
    items.push({ separator: true });
    for (const folder of others) items.push({ label: baseName(folder), icon: "root-folder", run: () => open.project(folder) });
  }
  return items;
}

export function presetMenuItems(focusChat: boolean, apply: (preset: string) => void, toggleFocusChat: () => void): MenuItem[] {
  return [
    { label: "Equilibrado: código + agente", icon: "layout", run: () => apply("balanced") },
    { label: "Foco en el agente", icon: "hubot", run: () => apply("agent") },
    { label: "Foco en el código", icon: "code", run: () => apply("code") },
    { label: "Revisión (git + agente)", icon: "diff-multiple", run: () => apply("review") },
    { separator: true },
    focusChat
      ? { label: "Salir del foco en el chat", icon: "screen-normal", keys: "ctrl+alt+m", run: toggleFocusChat }
      : { label: "Foco en el chat (ocultar editor)", icon: "screen-full", keys: "ctrl+alt+m", run: toggleFocusChat },
  ];
}

export interface AlertPrefs {
  sound: boolean;
  desktop: boolean;
}

export function alertsMenuItems(prefs: AlertPrefs, act: { toggleSound(): void; toggleDesktop(): void; play(): void }): MenuItem[] {
  return [
    { label: prefs.sound ? "Sonido: activado" : "Sonido: silenciado", run: act.toggleSound },
    { label: prefs.desktop ? LINUX_TEXTS.desktopNoticeOn : LINUX_TEXTS.desktopNoticeOff, run: act.toggleDesktop },
    { separator: true },
    { label: "Probar la alerta", run: act.play },
  ];
}

// The attention alerts of the page, over the page's agent store.

import { useStore } from "zustand";

import {
  inDesktopApp, loadSetting, notificationPermissionGranted, requestNotificationPermission, requestUserAttention, saveSetting,
  showNotification, windowIsMinimized, windowSetFocus, windowSetTitle, windowShow, windowUnminimize,
} from "../../bridge";
import { agent } from "../agent";
import { layoutStore } from "../layout";
import { dismissToast, pushToast } from "../widgets";
import { createAttention, NOTICE_TITLE, type AttentionState } from "./attentionStore";
import { playChime, sendNotice, type ChimeAudio, type PageNotifications } from "./chime";

export * from "./attentionStore";
export { CHIME_TONES, playChime, sendNotice, type ChimeAudio, type NoticePlugin, type PageNotifications } from "./chime";

function pageNotifications(): PageNotifications | undefined {
  const api = typeof window === "undefined" ? undefined : window.Notification;
  if (!api) return undefined;
  return {
    get permission() {
      return api.permission;
    },
    requestPermission: () => api.requestPermission(),
    show: (title, body) => void new api(title, { body }),
  };
}

function createAudio(): ChimeAudio | null {
  const Context = typeof window === "undefined" ? undefined : window.AudioContext;
  return Context ? (new Context() as unknown as ChimeAudio) : null;
}

const NOTICE_PLUGIN = { granted: notificationPermissionGranted, request: requestNotificationPermission, show: showNotification };

// A desktop notice (the permission asked first when undecided); outside the program nothing.
export function desktopNotice(title: string, body: string): Promise<void> {
  return inDesktopApp() ? sendNotice(title, body, NOTICE_PLUGIN, pageNotifications()) : Promise.resolve();
}

// The user is watching that session's chat in the focused window: nothing needs to call them to it.
export function inFront(sessionId: string): boolean {
  return layoutStore.getState().agentVisible && agent.store.getState().activeSessionId === sessionId && document.hasFocus();
}

export const attention = createAttention({
  agent,
  showAgent: () => layoutStore.getState().toggleAgent(true),
  inFront,
  pushToast,
  dismissToast,
  inDesktopApp,
  win: {
    isMinimized: windowIsMinimized,
    unminimize: windowUnminimize,
    show: windowShow,
    setFocus: windowSetFocus,
    requestAttention: requestUserAttention,
    setTitle: windowSetTitle,
  },
  setPageTitle: (title) => {
    document.title = title;
  },
  notice: (body) => sendNotice(NOTICE_TITLE, body, NOTICE_PLUGIN, pageNotifications()),
  createAudio,
  chime: playChime,
  events: typeof window === "undefined" ? new EventTarget() : window,
  load: loadSetting,
  save: saveSetting,
  now: () => Date.now(),
});

export const attentionStore = attention.store;
export const useAttention = <T>(selector: (state: AttentionState) => T): T => useStore(attentionStore, selector);
export const { startAttentionWatcher, silenceAttention, goToPending, testAttention, setSound, setDesktop } = attention;

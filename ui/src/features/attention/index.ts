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

export const attention = createAttention({
  agent,
  showAgent: () => layoutStore.getState().toggleAgent(true),
  inFront: (id) => layoutStore.getState().agentVisible && agent.store.getState().activeSessionId === id && document.hasFocus(),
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
  notice: (body) =>
    sendNotice(NOTICE_TITLE, body, { granted: notificationPermissionGranted, request: requestNotificationPermission, show: showNotification }, pageNotifications()),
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

// Web Push from the phone's side: the service worker, the PC's key ("/hub/push/key"), the subscription
// with the notice kinds the user wants ("/hub/push/subscribe"), switching off and the test notice.
import type { PhoneApi } from "./api";

export interface NoticePrefs {
  attention: boolean;
  done: boolean;
  error: boolean;
}

export const DEFAULT_PREFS: NoticePrefs = { attention: true, done: true, error: true };
const PREFS_KEY = "pellmorane-pwa:notice-prefs";

export const PREF_LABELS: Record<keyof NoticePrefs, string> = {
  attention: "Cuando te pregunta o pide permiso",
  done: "Cuando termina",
  error: "Cuando falla",
};

/** Why notifications can't work in this browser, or null when they can. */
export function pushUnavailable(): string | null {
  if (!window.isSecureContext)
    return "Las notificaciones necesitan el link HTTPS de la PC (el primero de «Conectar el celular», con tailscale serve).";
  if (!("serviceWorker" in navigator) || !("PushManager" in window) || !("Notification" in window))
    return "Este navegador no recibe notificaciones. En iPhone, agregá la app a la pantalla de inicio y abrila desde ahí.";
  return null;
}

export function registerWorker(): Promise<ServiceWorkerRegistration> | null {
  if (!("serviceWorker" in navigator) || !window.isSecureContext) return null;
  return navigator.serviceWorker.register("/sw.js", { scope: "/" });
}

export function loadPrefs(storage: Pick<Storage, "getItem">): NoticePrefs {
  try {
    const value: unknown = JSON.parse(storage.getItem(PREFS_KEY) ?? "null");
    if (value && typeof value === "object") {
      const v = value as Record<string, unknown>;
      return {
        attention: typeof v.attention === "boolean" ? v.attention : true,
        done: typeof v.done === "boolean" ? v.done : true,
        error: typeof v.error === "boolean" ? v.error : true,
      };
    }
  } catch {
    // unreadable: the defaults
  }
  return { ...DEFAULT_PREFS };
}

export function savePrefs(storage: Pick<Storage, "setItem">, prefs: NoticePrefs): void {
  try {
    storage.setItem(PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // not kept: the PC still holds them with the subscription
  }
}

/** The key as the browser wants it: the base64url text decoded. */
export function keyBytes(key: string): Uint8Array<ArrayBuffer> {
  const text = key.replace(/-/g, "+").replace(/_/g, "/");
  const binary = atob(text + "=".repeat((4 - (text.length % 4)) % 4));
  const bytes = new Uint8Array(new ArrayBuffer(binary.length));
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function sameKey(subscription: PushSubscription, key: Uint8Array): boolean {
  const current = subscription.options.applicationServerKey;
  if (!current) return false;
  const bytes = new Uint8Array(current);
  return bytes.length === key.length && bytes.every((b, i) => b === key[i]);
}

async function sendSubscription(api: PhoneApi, subscription: PushSubscription, prefs: NoticePrefs): Promise<NoticePrefs> {
  const answer = await api.json<{ prefs?: NoticePrefs }>("/hub/push/subscribe", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ ...subscription.toJSON(), prefs }),
  });
  return answer.prefs ?? prefs;
}

/**
 * Subscribes (asking the user's permission when needed) and tells the PC with `prefs`; a subscription
 * made for another key (the PC made a new one) is replaced. Answers the preferences the PC stored.
 */
export async function enablePush(api: PhoneApi, prefs: NoticePrefs): Promise<NoticePrefs> {
  const registration = await (registerWorker() ?? Promise.reject(new Error(pushUnavailable() ?? "Sin service worker")));
  await navigator.serviceWorker.ready;
  if (Notification.permission !== "granted") {
    const permission = await Notification.requestPermission();
    if (permission !== "granted") throw new Error("El navegador no tiene permiso para mostrar notificaciones: habilitalo en los ajustes del sitio.");
  }
  const { key } = await api.json<{ key: string }>("/hub/push/key");
  const bytes = keyBytes(key);
  let subscription = await registration.pushManager.getSubscription();
  if (subscription && !sameKey(subscription, bytes)) {
    // A subscription for an old key is useless either way; the new one below replaces it.
    await subscription.unsubscribe().catch(() => false);
    subscription = null;
  }
  subscription ??= await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: bytes });
  return sendSubscription(api, subscription, prefs);
}

/** The subscription of this browser, if notifications are on. */
export async function currentSubscription(): Promise<PushSubscription | null> {
  if (pushUnavailable() !== null) return null;
  const registration = await navigator.serviceWorker.getRegistration("/");
  return registration ? registration.pushManager.getSubscription() : null;
}

/**
 * At start: when notifications are on, the PC's key is read and the subscription sent again, so a PC that
 * lost it (a new key, a removed device) gets it back. Answers whether notifications are on.
 */
export async function refreshPush(api: PhoneApi, prefs: NoticePrefs): Promise<boolean> {
  const subscription = await currentSubscription();
  if (!subscription || Notification.permission !== "granted") return false;
  const { key } = await api.json<{ key: string }>("/hub/push/key");
  if (!sameKey(subscription, keyBytes(key))) {
    await enablePush(api, prefs);
    return true;
  }
  await sendSubscription(api, subscription, prefs);
  return true;
}

export async function disablePush(api: PhoneApi): Promise<void> {
  const subscription = await currentSubscription();
  if (!subscription) return;
  const endpoint = subscription.endpoint;
  // The PC forgetting the endpoint is what stops the notices; the browser's own copy may linger.
  await subscription.unsubscribe().catch(() => false);
  await api.request("/hub/push/unsubscribe", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ endpoint }),
  });
}

export async function testPush(api: PhoneApi): Promise<void> {
  const subscription = await currentSubscription();
  await api.request("/hub/push/test", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ endpoint: subscription?.endpoint ?? "" }),
  });
}

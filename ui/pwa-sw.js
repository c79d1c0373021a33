// The phone app's service worker: it keeps the app's own files so the installed app opens away from the
// PC, shows the PC's notices ({title, body, tag, url, kind}) and, on a tap, brings the app forward on the
// session the notice is about (a done notice's "Ver cambios", on what the agent changed there). The build
// (vite.pwa.config.ts) fills in its version and its list of files.
const VERSION = "__SHELL_VERSION__";
const SHELL_FILES = __SHELL_FILES__;
const CACHE_PREFIX = "pellmorane-shell-";
const CACHE = CACHE_PREFIX + VERSION;
const ENTRY = "/pwa.html";
// The page is asked of the PC first, so a new version shows on the next load; a PC out of reach (a phone
// away from home often gets no answer at all, not a refusal) gets this long before the kept copy shows.
const NETWORK_WAIT_MS = 3000;

self.addEventListener("install", (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      // Without its files the worker still delivers notices: the app then needs the PC to open.
      await cache.addAll(SHELL_FILES.map((path) => new Request(path, { cache: "reload" }))).catch(() => {});
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) if (name.startsWith(CACHE_PREFIX) && name !== CACHE) await caches.delete(name);
      await self.clients.claim();
    })(),
  );
});

async function fromCache(path) {
  const cache = await caches.open(CACHE);
  return cache.match(path);
}

async function page(request) {
  const network = fetch(request);
  const late = new Promise((resolve) => setTimeout(() => resolve(null), NETWORK_WAIT_MS));
  try {
    const answer = await Promise.race([network, late]);
    if (answer) return answer;
  } catch {
    // no network: the kept copy below
  }
  const kept = await fromCache(ENTRY);
  return kept ?? network;
}

// The app's files carry their content's hash in their names (the icons and the manifest change only with
// a version): the kept copy is the file.
async function shellFile(request) {
  return (await fromCache(new URL(request.url).pathname)) ?? fetch(request);
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  // The PC's answers ("/oc/", "/hub/") are live and carry the token: never kept.
  if (url.origin !== self.location.origin || /^\/(?:oc|hub)(?:\/|$)/.test(url.pathname)) return;
  if (request.mode === "navigate") event.respondWith(page(request));
  else if (SHELL_FILES.includes(url.pathname)) event.respondWith(shellFile(request));
});

function noticeOf(event) {
  try {
    const value = event.data ? event.data.json() : null;
    if (value && typeof value === "object") return value;
  } catch {
    // not JSON: shown as plain text below
  }
  return { title: "PellMorane", body: event.data ? event.data.text() : "", url: "/" };
}

// Only a path of this app: a notice never leads anywhere else.
function pathOf(url) {
  return typeof url === "string" && url.startsWith("/") && !url.startsWith("//") ? url : "/";
}

// A permission's notice answers it from its buttons, where the browser shows them; a tap elsewhere opens
// the session as any notice does.
const PERMISSION_ACTIONS = [
  { action: "once", title: "Permitir" },
  { action: "reject", title: "Rechazar" },
];

// A done notice opens the session's changes from its button; `v` as the app reads it (CHANGES_VIEW).
const CHANGES_ACTION = { action: "changes", title: "Ver cambios" };
const changesOf = (url) => `${url}${url.includes("?") ? "&" : "?"}v=cambios`;

function show(title, options) {
  return self.registration.showNotification(title, { icon: "/icons/256x256.png", badge: "/icons/128x128.png", ...options });
}

self.addEventListener("push", (event) => {
  const notice = noticeOf(event);
  const title = typeof notice.title === "string" && notice.title ? notice.title : "PellMorane";
  const permission = typeof notice.permission === "string" ? notice.permission : "";
  const kind = typeof notice.kind === "string" ? notice.kind : "";
  const url = pathOf(notice.url);
  const actions = permission ? PERMISSION_ACTIONS : kind === "done" && url !== "/" ? [CHANGES_ACTION] : [];
  event.waitUntil(
    show(title, {
      body: typeof notice.body === "string" ? notice.body : "",
      tag: typeof notice.tag === "string" && notice.tag ? notice.tag : undefined,
      renotify: Boolean(notice.tag),
      actions,
      data: { url, kind, permission },
    }),
  );
});

// The app keeps the PC's token here for the worker (ui/src/pwa/workerLink.ts).
const LINK_DB = "pellmorane-pwa";
const LINK_STORE = "link";
const LINK_KEY = "pc";

function linkStore(mode, work) {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open(LINK_DB, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(LINK_STORE);
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      const db = opening.result;
      const transaction = db.transaction(LINK_STORE, mode);
      const request = work(transaction.objectStore(LINK_STORE));
      transaction.oncomplete = () => {
        db.close();
        resolve(request.result);
      };
      transaction.onerror = transaction.onabort = () => {
        db.close();
        reject(transaction.error);
      };
    };
  });
}

async function readLink() {
  const link = await linkStore("readonly", (store) => store.get(LINK_KEY)).catch(() => null);
  return link && link.origin === self.location.origin && typeof link.token === "string" && link.token ? link : null;
}

class Refused extends Error {}

async function textOf(response) {
  const body = await response.text().catch(() => "");
  try {
    const parsed = JSON.parse(body);
    if (parsed && typeof parsed.error === "string") return parsed.error;
    if (parsed && parsed.data && typeof parsed.data.message === "string") return parsed.data.message;
  } catch {
    // not JSON: the plain body
  }
  return body.trim() || `la PC respondió ${response.status}`;
}

async function call(link, path, init = {}) {
  let response;
  try {
    response = await fetch(path, { ...init, headers: { ...init.headers, Authorization: `Bearer ${link.token}` }, cache: "no-store" });
  } catch {
    throw new Refused("no hay conexión con la PC.");
  }
  if (response.status === 401) {
    // The PC no longer takes this token: the app will ask for a new pairing.
    await linkStore("readwrite", (store) => store.delete(LINK_KEY)).catch(() => {});
    throw new Refused("la PC ya no reconoce este celular. Abrí la app y volvé a escanear el QR.");
  }
  if (!response.ok) throw new Refused(await textOf(response));
  return response;
}

async function answerPermission(data, reply) {
  const url = new URL(data.url, self.location.origin);
  const directory = url.searchParams.get("p") || "";
  const folder = `directory=${encodeURIComponent(directory)}`;
  const failed = (text) => show("No se pudo responder", { body: text, tag: `${data.permission}-failed`, data: { url: data.url, kind: "" } });
  const link = await readLink();
  if (!link) return failed("Este celular no está conectado con la PC: abrí la app para conectarlo.");
  try {
    const pending = await (await call(link, `/oc/permission?${folder}`)).json();
    if (!Array.isArray(pending) || !pending.some((ask) => ask && ask.id === data.permission))
      return failed("Ese permiso ya no está pendiente: se respondió o la sesión siguió sin él.");
    await call(link, `/oc/permission/${encodeURIComponent(data.permission)}/reply?${folder}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ reply }),
    });
  } catch (error) {
    return failed(`No se pudo responder desde el aviso: ${error instanceof Refused ? error.message : String(error)}`);
  }
}

async function openSession(url) {
  const windows = await self.clients.matchAll({ type: "window", includeUncontrolled: true });
  for (const client of windows) {
    if (new URL(client.url).origin !== self.location.origin) continue;
    client.postMessage({ type: "open", url });
    return client.focus();
  }
  return self.clients.openWindow(url);
}

self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  const data = event.notification.data || {};
  const url = pathOf(data.url);
  const action = PERMISSION_ACTIONS.find((known) => known.action === event.action);
  if (action && typeof data.permission === "string" && data.permission) {
    event.waitUntil(answerPermission({ url, permission: data.permission }, action.action));
    return;
  }
  event.waitUntil(openSession(event.action === CHANGES_ACTION.action && data.kind === "done" ? changesOf(url) : url));
});

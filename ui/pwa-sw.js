// The phone app's service worker: it shows the PC's notices ({title, body, tag, url, kind}) and, on a tap,
// brings the app forward on the session the notice is about. Nothing else: the app is always loaded fresh.
self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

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

self.addEventListener("push", (event) => {
  const notice = noticeOf(event);
  const title = typeof notice.title === "string" && notice.title ? notice.title : "PellMorane";
  event.waitUntil(
    self.registration.showNotification(title, {
      body: typeof notice.body === "string" ? notice.body : "",
      tag: typeof notice.tag === "string" && notice.tag ? notice.tag : undefined,
      renotify: Boolean(notice.tag),
      icon: "/icons/256x256.png",
      badge: "/icons/128x128.png",
      data: { url: pathOf(notice.url), kind: typeof notice.kind === "string" ? notice.kind : "" },
    }),
  );
});

self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  const url = pathOf(event.notification.data && event.notification.data.url);
  event.waitUntil(
    (async () => {
      const windows = await self.clients.matchAll({ type: "window", includeUncontrolled: true });
      for (const client of windows) {
        if (new URL(client.url).origin !== self.location.origin) continue;
        client.postMessage({ type: "open", url });
        return client.focus();
      }
      return self.clients.openWindow(url);
    })(),
  );
});

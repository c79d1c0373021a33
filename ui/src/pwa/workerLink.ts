// What the service worker needs to answer a notice without the app open: this PC's token, kept in
// IndexedDB (the one store a worker can read) beside the copy in localStorage, and dropped with it. The
// worker (pwa-sw.js) reads the same database, store and key.
export const LINK_DB = "pellmorane-pwa";
export const LINK_STORE = "link";
export const LINK_KEY = "pc";

function openLinkDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(LINK_DB, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(LINK_STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB no abrió"));
  });
}

async function change(work: (store: IDBObjectStore) => void): Promise<void> {
  if (typeof indexedDB === "undefined") return;
  const db = await openLinkDb();
  try {
    await new Promise<void>((resolve, reject) => {
      const transaction = db.transaction(LINK_STORE, "readwrite");
      work(transaction.objectStore(LINK_STORE));
      transaction.oncomplete = () => resolve();
      transaction.onerror = transaction.onabort = () => reject(transaction.error ?? new Error("IndexedDB no guardó"));
    });
  } finally {
    db.close();
  }
}

/** Keeps the PC's origin and token for the worker; a failure only costs answering from notices. */
export function keepWorkerLink(origin: string, token: string): Promise<void> {
  return change((store) => store.put({ origin, token }, LINK_KEY)).catch(() => {});
}

export function dropWorkerLink(): Promise<void> {
  return change((store) => store.delete(LINK_KEY)).catch(() => {});
}

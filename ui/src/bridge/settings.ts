// The page's local storage under the product prefix, values as JSON. Storage problems never reach the
// user: a value that can't be read is its fallback, a write that fails is dropped.

import { SETTING_PREFIX } from "../base/storageKeys";

function storage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : (window.localStorage ?? undefined);
  } catch {
    return undefined; // access itself throws where storage is blocked
  }
}

// The stored value, or `fallback` when the key is missing, its JSON doesn't parse or storage can't be
// read. The value is not checked against T: callers that need a shape check it.
export function loadSetting<T>(name: string, fallback: T): T {
  try {
    const text = storage()?.getItem(SETTING_PREFIX + name);
    if (text === null || text === undefined) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback; // unparsable or unreadable: the key's default
  }
}

// Stores `value` as JSON (undefined removes the key); a full or blocked storage is ignored.
export function saveSetting(name: string, value: unknown): void {
  try {
    const target = storage();
    if (!target) return;
    const text = JSON.stringify(value);
    if (text === undefined) target.removeItem(SETTING_PREFIX + name);
    else target.setItem(SETTING_PREFIX + name, text);
  } catch {
    // full, blocked or a value JSON can't write: the interface goes on without it
  }
}

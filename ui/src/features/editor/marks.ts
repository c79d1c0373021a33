// The buffers' marks (dirty, conflicts, facts, cursor), a store the page has before CodeMirror is loaded,
// and the changes the buffers make to it, each leaving the other files' marks as they were.
import { createStore, type StoreApi } from "zustand/vanilla";

import type { BufferMeta, BufferState } from "./bufferStore";

export const createBufferMarks = () => createStore<BufferState>()(() => ({ dirty: {}, conflicts: {}, meta: {}, cursor: null }));

const withKey = <T>(record: Record<string, T>, key: string, value: T | undefined): Record<string, T> => {
  const next = { ...record };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
};

export function markChanges(store: StoreApi<BufferState>) {
  return {
    setMark(field: "dirty" | "conflicts", key: string, on: boolean): void {
      if (!!store.getState()[field][key] === on) return;
      store.setState((s) => ({ [field]: withKey(s[field], key, on ? true : undefined) }));
    },
    setMeta: (key: string, meta: BufferMeta) => store.setState((s) => ({ meta: withKey(s.meta, key, meta) })),
    forget: (key: string) =>
      store.setState((s) => ({ dirty: withKey(s.dirty, key, undefined), conflicts: withKey(s.conflicts, key, undefined), meta: withKey(s.meta, key, undefined) })),
    move: (oldKey: string, newKey: string) =>
      store.setState((s) => {
        const move = <T>(r: Record<string, T>) => withKey(withKey(r, newKey, r[oldKey]), oldKey, undefined);
        return { dirty: move(s.dirty), conflicts: move(s.conflicts), meta: move(s.meta) };
      }),
  };
}

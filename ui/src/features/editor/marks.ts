// The buffers' marks (dirty, conflicts, facts, cursor), a store the page has before CodeMirror is loaded.
import { createStore } from "zustand/vanilla";

import type { BufferState } from "./bufferStore";

export const createBufferMarks = () => createStore<BufferState>()(() => ({ dirty: {}, conflicts: {}, meta: {}, cursor: null }));

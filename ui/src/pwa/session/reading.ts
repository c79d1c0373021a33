// The followed conversation: read whole through "/oc/" when opened and whenever events may have been
// missed, kept live from the hub's events in between.
import type { PhoneApi } from "../api";
import { fromSnapshot, isMessageEvent, keepStreamed, reduceEvents, type Conversation } from "./conversation";
import { messagesPath, snapshotOf, type SessionPaths } from "./requests";

export interface ReadState {
  conversation: Conversation;
  loading: boolean;
  /** True once a full read succeeded. */
  loaded: boolean;
  /** The last failed read's text; null after a read succeeded. */
  loadError: string | null;
}

/** The part of the session's store the reading keeps. */
export interface ReadView {
  get(): ReadState;
  set(change: Partial<ReadState>): void;
}

export function createReading(api: PhoneApi, paths: SessionPaths, view: ReadView) {
  const get = () => view.get().conversation;
  const show = (conversation: Conversation) => {
    if (conversation !== get()) view.set({ conversation });
  };

  // Events queue up and reach the store once per chunk the link read: a long stream costs one update per
  // chunk, not one per token, and nothing waits for a timer.
  let queue: unknown[] = [];
  let flushing = false;
  const flush = () => {
    flushing = false;
    const events = queue;
    queue = [];
    const { conversation, gap } = reduceEvents(get(), events);
    show(conversation);
    // A piece of an answer whose beginning never arrived: read the conversation again.
    if (gap) {
      if (during === null) void load();
      else missedWhileReading = true;
    }
  };
  // Events other than the messages', seen while a read is on its way: applied again over its result.
  let during: unknown[] | null = null;
  let missedWhileReading = false;
  function onEvent(data: unknown) {
    if (during && !isMessageEvent(data)) during.push(data);
    queue.push(data);
    if (!flushing) {
      flushing = true;
      queueMicrotask(flush);
    }
  }

  let generation = 0;
  let full = false;
  async function load(): Promise<void> {
    const id = get().sessionId;
    if (id === null) return;
    const mine = ++generation;
    // A read that replaces one still on its way keeps what that one saw.
    during ??= [];
    view.set({ loading: true });
    const optional = <T>(path: string, fallback: T) => api.json<T>(path).catch(() => fallback);
    try {
      const [session, messages, statuses, children, permissions, questions, todos] = await Promise.all([
        api.json<unknown>(paths.session(id)),
        api.json<unknown>(messagesPath(paths, id, full)),
        optional<unknown>(paths.oc("/session/status"), {}),
        optional<unknown>(paths.session(id, "/children"), []),
        optional<unknown>(paths.oc("/permission"), []),
        optional<unknown>(paths.oc("/question"), []),
        optional<unknown>(paths.session(id, "/todo"), []),
      ]);
      if (mine !== generation) return;
      const read = fromSnapshot(id, snapshotOf({ session, messages, statuses, children, permissions, questions, todos }, full));
      // What streamed in while the read was on its way is kept, not drawn back to the read's moment.
      const conversation = keepStreamed(reduceEvents(read, during ?? []).conversation, get());
      during = null;
      view.set({ conversation, loading: false, loaded: true, loadError: null });
      // A message begun during the read and missed by it: once more, now that the pieces have a place.
      if (missedWhileReading) {
        missedWhileReading = false;
        void load();
      }
    } catch (error) {
      if (mine !== generation) return;
      during = null;
      missedWhileReading = false;
      view.set({ loading: false, loadError: error instanceof Error ? error.message : String(error) });
    }
  }

  return {
    conversation: get,
    /** Puts a changed conversation on the screen. */
    show,
    onEvent,
    load,
    /** Reads the whole conversation, not only its last page. */
    loadOlder() {
      full = true;
      return load();
    },
    /** Drops what reads are still on their way. */
    stop() {
      generation++;
    },
  };
}

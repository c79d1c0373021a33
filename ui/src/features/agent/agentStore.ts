// The interface's one picture of opencode: models, sessions and their status, loaded conversations,
// pending answers and the open conversation tabs, filled by a configuration load and kept current by one
// event loop over opencode's stream (with a status poll as a safety net).

import { createStore, type StoreApi } from "zustand/vanilla";

import { projectKey } from "../../base/projectKey";
import { isRecord } from "../../base/record";
import { DRAFT_SESSION, SETTINGS } from "../../base/storageKeys";
import { errorText } from "../../bridge";
import type { Opencode } from "../opencode";
import { OpencodeError } from "../opencode";
import {
  MESSAGE_PAGE, contextParts, fixTabs, parseSlashCommand, resendParts,
  restoredTabs, sameContext, tabAfter, tabsAfterList, tabsClose, tabsCloseOthers, tabsSelect,
  visibleSessions, type Tabs,
} from "../../common/agent/conversation";
import { dispatchEvent, eventHandlers, type Change } from "./events";
import { NO_MODEL, effectiveVariant, modelKey, offerOf, pickModel, sameModel } from "../../common/agent/models";
import type {
  AgentInfo, AgentPrefs, AgentState, CommandInfo, ContextItem, Message, ModelRef, Part, PermissionRequest,
  Provider, QuestionRequest, Session, SessionStatus, SessionView, Todo,
} from "../../common/agent/types";

export const DONE_FLASH_MS = 7000;
export const BATCH_MS = 16;
export const RECONNECT_MS = 1500;
export const STATUS_POLL_MS = 5000;
export const RESYNC_ATTEMPTS = 8;
export const RESYNC_STEP_MS = 800;

export const SEND_NO_MODELS = "No se pudieron verificar las cuentas de IA. Recargá los modelos desde Cuentas de IA.";
export const SEND_MODEL_NOT_OFFERED = "Conectá ChatGPT u OpenCode desde Cuentas de IA y elegí un modelo disponible.";
export const SEND_NO_SESSION = "no se pudo crear la sesión";
export const MODELS_NOT_LOADED = "No se pudieron cargar las cuentas de IA";
export const AGENT_ERROR = "El agente tuvo un error";
export const PERMISSION_REPLY_FAILED = "No se pudo responder el permiso";
export const QUESTION_REPLY_FAILED = "No se pudo responder";
export const FAVORITE_ADDED = "Agregado a favoritos";
export const FAVORITE_REMOVED = "Quitado de favoritos";

export interface AgentDeps {
  opencode: Pick<Opencode, "opencodeRequest" | "opencodeClient" | "readEventStream">;
  load: <T>(name: string, fallback: T) => T;
  save: (name: string, value: unknown) => void;
  inDesktopApp: () => boolean;
  remoteSetPrefs: (prefs: AgentPrefs) => Promise<unknown>;
  showError: (title: string, detail: string) => void;
  showInfo: (title: string) => void;
  now: () => number;
  pageHidden: () => boolean;
  // Called after each batch reaches the store with the count of deltas handled so far (the streaming
  // benchmark marks it).
  afterBatch?: (deltas: number) => void;
  // Called when a resynchronisation after a (re)connection starts and when it is over (the reconnect
  // benchmark marks both).
  onResync?: (phase: "start" | "end") => void;
}


const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const failureText = (failure: unknown) => errorText(failure);

// Stored values are checked: garbage reads as the default.
function storedModel(v: unknown): ModelRef {
  return isRecord(v) && typeof v.providerID === "string" && typeof v.modelID === "string" ? { providerID: v.providerID, modelID: v.modelID } : { ...NO_MODEL };
}
const storedTexts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
function storedMap(v: unknown): Record<string, string> {
  if (!isRecord(v)) return {};
  return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string" && e[1] !== ""));
}
const storedFlag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

export function initialAgentState(deps: Pick<AgentDeps, "load">): AgentState {
  const load = <T>(entry: { name: string; fallback: T }) => deps.load<unknown>(entry.name, entry.fallback);
  const name = load(SETTINGS.agentName);
  return {
    connected: false,
    modelsLoaded: false,
    modelsError: null,
    sessions: [],
    sessionsLoaded: false,
    statuses: {},
    doneFlash: {},
    views: {},
    permissions: [],
    questions: [],
    todos: {},
    activeSessionId: null,
    openSessionIds: [DRAFT_SESSION],
    context: [],
    includeActiveFile: storedFlag(load(SETTINGS.agentIncludeActiveFile), true),
    model: storedModel(load(SETTINGS.agentModel)),
    agentName: typeof name === "string" && name !== "" ? name : SETTINGS.agentName.fallback,
    models: [],
    providers: [],
    favoriteModels: storedTexts(load(SETTINGS.agentFavoriteModels)),
    variants: storedMap(load(SETTINGS.agentVariants)),
    zenFreeOnly: storedFlag(load(SETTINGS.agentZenFreeOnly), true),
    agents: [],
    commands: [],
    composerFocus: 0,
    draft: null,
  };
}

const APP_STORED = [
  ["includeActiveFile", SETTINGS.agentIncludeActiveFile.name],
  ["model", SETTINGS.agentModel.name],
  ["agentName", SETTINGS.agentName.name],
  ["favoriteModels", SETTINGS.agentFavoriteModels.name],
  ["variants", SETTINGS.agentVariants.name],
  ["zenFreeOnly", SETTINGS.agentZenFreeOnly.name],
] as const satisfies ReadonlyArray<readonly [keyof AgentState, string]>;
const PROJECT_STORED = [
  ["activeSessionId", SETTINGS.agentActiveSession.name],
  ["openSessionIds", SETTINGS.agentOpenSessions.name],
] as const satisfies ReadonlyArray<readonly [keyof AgentState, string]>;
const MIRRORED = ["model", "favoriteModels", "variants", "agentName", "zenFreeOnly"] as const;

export const prefsOf = (s: AgentState): AgentPrefs => ({
  model: s.model,
  favorites: s.favoriteModels,
  variants: s.variants,
  agent: s.agentName,
  zenFreeOnly: s.zenFreeOnly,
});

export function createAgent(deps: AgentDeps) {
  const store: StoreApi<AgentState> = createStore<AgentState>()(() => initialAgentState(deps));
  const get = store.getState;
  const set = (change: Partial<AgentState>) => store.setState(change);
  const { opencode } = deps;
  const client = () => opencode.opencodeClient();

  // Module state outside the store.
  const lastKnown = new Map<string, SessionStatus["type"]>();
  const waitingParts = new Map<string, Part[]>();
  const fullLists = new Map<string, Message[]>();
  const doneHandlers = new Set<(id: string) => void>();
  const fileHandlers = new Set<(path: string) => void>();
  const branchHandlers = new Set<() => void>();
  let generation = 0;
  let project: string | null | undefined; // undefined until restoreOpenSessions

  // Stored fields written back on every change; the phone mirror follows its five fields.
  const mirror = (state: AgentState) => {
    if (!deps.inDesktopApp()) return;
    // The phone reads the choices again with the next change; it is no failure of the desktop chat.
    deps.remoteSetPrefs(prefsOf(state)).catch(() => {});
  };
  store.subscribe((next, prev) => {
    for (const [field, name] of APP_STORED) if (next[field] !== prev[field]) deps.save(name, next[field]);
    if (project !== undefined) {
      for (const [field, name] of PROJECT_STORED) if (next[field] !== prev[field]) deps.save(projectKey(project, name), next[field]);
    }
    if (MIRRORED.some((field) => next[field] !== prev[field])) mirror(next);
  });
  mirror(get());

  // The 16 ms batch: changes computed when it runs, one store update per batch.
  let queue: Change[] = [];
  let deltasHandled = 0;
  let batchTimer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    batchTimer = undefined;
    const changes = queue;
    queue = [];
    let working = get();
    const merged: Partial<AgentState> = {};
    for (const change of changes) {
      const part = change(working);
      Object.assign(merged, part);
      working = { ...working, ...part };
    }
    if (Object.keys(merged).length > 0) set(merged);
    deps.afterBatch?.(deltasHandled);
  };
  const enqueue = (change: Change) => {
    queue.push(change);
    batchTimer ??= setTimeout(flush, BATCH_MS);
  };

  // A change to one loaded conversation; nothing when it has no view.
  const onView = (sessionID: unknown, edit: (view: SessionView) => SessionView | null) =>
    enqueue((s) => {
      if (typeof sessionID !== "string") return {};
      const view = s.views[sessionID];
      if (!view) return {};
      const next = edit(view);
      return next && next !== view ? { views: { ...s.views, [sessionID]: next } } : {};
    });

  const setTabs = (tabs: Tabs) => set({ activeSessionId: tabs.activeSessionId, openSessionIds: tabs.openSessionIds });
  const tabsOf = (s: AgentState): Tabs => ({ activeSessionId: s.activeSessionId, openSessionIds: s.openSessionIds });

  // Status tracking: the last known type moves at once, the store with the batch.
  function applyStatus(id: string, status: SessionStatus) {
    const previous = lastKnown.get(id);
    lastKnown.set(id, status.type);
    const done = previous === "busy" && status.type === "idle";
    const at = deps.now();
    enqueue((s) => ({
      statuses: { ...s.statuses, [id]: status },
      ...(done ? { doneFlash: { ...s.doneFlash, [id]: at } } : {}),
    }));
    if (!done) return;
    for (const handler of [...doneHandlers]) handler(id);
    setTimeout(() => {
      const flash = get().doneFlash;
      if (!(id in flash)) return;
      const rest = { ...flash };
      delete rest[id];
      set({ doneFlash: rest });
    }, DONE_FLASH_MS);
  }

  function applyStatusMap(map: unknown) {
    const entries = isRecord(map) ? Object.entries(map).filter((e): e is [string, SessionStatus] => isRecord(e[1]) && typeof e[1].type === "string") : [];
    for (const [id, status] of entries) {
      const known = lastKnown.get(id);
      if (status.type === known) continue;
      if (status.type === "idle" && (known === undefined || known === "idle")) continue;
      applyStatus(id, status);
    }
    const listed = new Set(entries.map(([id]) => id));
    for (const [id, type] of [...lastKnown]) if (type !== "idle" && !listed.has(id)) applyStatus(id, { type: "idle" });
  }

  const handlers = eventHandlers({
    enqueue, onView, applyStatus, lastKnown, waitingParts, fullLists, fileHandlers, branchHandlers,
    countDelta: () => void deltasHandled++,
    showError: (title, detail) => deps.showError(title, detail),
    errorTitle: AGENT_ERROR,
  });
  const handleEvent = (event: unknown) => dispatchEvent(handlers, event);

  // Reads. An HTTP error status is a failure here, never an empty answer.

  async function loadSessions(): Promise<boolean> {
    let list: unknown;
    try {
      list = await client().call<unknown>("sessionList", { throwOnError: true });
    } catch {
      return false;
    }
    if (!Array.isArray(list)) return false;
    const sessions = visibleSessions(list.filter((x): x is Session => isRecord(x) && typeof x.id === "string"));
    const ids = new Set(sessions.map((x) => x.id));
    set({ sessions, sessionsLoaded: true, ...tabsAfterList(tabsOf(get()), ids) });
    return true;
  }

  async function loadTodos(id: string): Promise<void> {
    try {
      const answer = await opencode.opencodeRequest<Todo[]>("GET", `/session/${encodeURIComponent(id)}/todo`);
      set({ todos: { ...get().todos, [id]: Array.isArray(answer) ? answer : [] } });
    } catch {
      // the plan stays as it was
    }
  }

  const setView = (id: string, view: SessionView) => set({ views: { ...get().views, [id]: view } });

  async function loadMessages(id: string, force = false): Promise<void> {
    const old = get().views[id];
    if (old && !force && old.error === null) return;
    setView(id, { messages: old?.messages ?? [], loading: true, hasMore: false, error: null });
    try {
      const answer = await client().call<unknown>("sessionMessages", { params: { id }, query: { limit: String(MESSAGE_PAGE) }, throwOnError: true });
      const messages = asList<Message>(answer);
      fullLists.delete(id);
      setView(id, { messages, loading: false, hasMore: messages.length >= MESSAGE_PAGE, error: null });
    } catch (failure) {
      setView(id, { messages: [], loading: false, hasMore: false, error: failureText(failure) });
    }
    await loadTodos(id);
  }

  async function loadOlderMessages(id: string): Promise<void> {
    const first = get().views[id];
    if (!first || !first.hasMore) return;
    let full = fullLists.get(id);
    if (!full) {
      try {
        full = asList<Message>(await client().call<unknown>("sessionMessages", { params: { id }, throwOnError: true }));
      } catch {
        return; // the offer stays
      }
      fullLists.set(id, full);
    }
    const view = get().views[id];
    if (!view) return;
    const loaded = view.messages.length;
    const wanted = Math.min(full.length, loaded + MESSAGE_PAGE) - loaded;
    const firstId = view.messages[0]?.info.id;
    const found = firstId === undefined ? -1 : full.findIndex((m) => m.info.id === firstId);
    const end = found < 0 ? full.length : found;
    const start = Math.max(0, end - wanted);
    setView(id, { ...view, messages: [...full.slice(start, end), ...view.messages], hasMore: start > 0 });
  }

  async function loadAgentConfig(): Promise<void> {
    const mine = ++generation;
    const read = (path: string) => opencode.opencodeRequest<unknown>("GET", path);
    const [providers, agents, commands, permissions, questions, statuses] = await Promise.allSettled([
      read("/config/providers"), read("/agent"), read("/command"), read("/permission"), read("/question"), read("/session/status"),
    ]);
    if (mine !== generation) return;
    const s = get();
    const change: Partial<AgentState> = {};
    if (providers.status === "fulfilled") {
      const answer = providers.value;
      const list = asList<Provider>(isRecord(answer) ? answer.providers : undefined).filter((p) => isRecord(p) && typeof p.id === "string");
      const offer = offerOf(list, s.zenFreeOnly);
      change.models = offer.models;
      change.providers = offer.providers;
      change.modelsLoaded = true;
      change.modelsError = null;
      const picked = pickModel(offer.models, s.model, s.favoriteModels);
      if (!sameModel(picked, s.model)) change.model = picked;
    } else {
      change.modelsError = errorText(providers.reason) || MODELS_NOT_LOADED;
    }
    if (agents.status === "fulfilled") {
      change.agents = asList<AgentInfo>(agents.value).filter((a) => isRecord(a) && !a.hidden && a.mode !== "subagent");
    }
    if (commands.status === "fulfilled") change.commands = asList<CommandInfo>(commands.value);
    if (permissions.status === "fulfilled") change.permissions = asList<PermissionRequest>(permissions.value);
    if (questions.status === "fulfilled") change.questions = asList<QuestionRequest>(questions.value);
    set(change);
    if (statuses.status === "fulfilled") applyStatusMap(statuses.value);
  }

  // The event loop and the status poll.

  const wait = (ms: number, stopped: () => boolean) =>
    new Promise<void>((resolve) => {
      if (stopped()) resolve();
      else setTimeout(resolve, ms);
    });

  let running: (() => void) | undefined;

  function startEventLoop(): () => void {
    if (running) return running;
    let stopped = false;
    const abort = new AbortController();
    let cancelWait: (() => void) | undefined;
    const isStopped = () => stopped;

    const resync = async () => {
      deps.onResync?.("start");
      for (let n = 1; n <= RESYNC_ATTEMPTS && !stopped; n++) {
        if (await loadSessions()) break;
        await wait(RESYNC_STEP_MS * n, isStopped);
      }
      if (stopped) return;
      // A failed providers read is shown through modelsError; the other reads keep their last answer.
      await loadAgentConfig().catch(() => {});
      const active = get().activeSessionId;
      if (active !== null && !stopped) await loadMessages(active, true);
      if (!stopped) deps.onResync?.("end");
    };

    const loop = async () => {
      while (!stopped) {
        try {
          for await (const event of opencode.readEventStream("/event", () => set({ connected: false }), abort.signal)) {
            if (stopped) return;
            const type = isRecord(event) ? event.type : undefined;
            if (type === "server.connected" || !get().connected) {
              set({ connected: true });
              void resync();
            }
            handleEvent(event);
          }
        } catch {
          // the stream broke: reconnect below
        }
        set({ connected: false });
        if (stopped) return;
        await new Promise<void>((resolve) => {
          const timer = setTimeout(resolve, RECONNECT_MS);
          cancelWait = () => {
            clearTimeout(timer);
            resolve();
          };
        });
        cancelWait = undefined;
      }
    };

    const poll = setInterval(() => {
      if (deps.pageHidden() || !get().connected) return;
      // The event stream is what keeps the status; this poll only catches what it missed, and tries again soon.
      opencode.opencodeRequest<unknown>("GET", "/session/status").then(applyStatusMap, () => {});
    }, STATUS_POLL_MS);

    void loop();
    const stop = () => {
      if (stopped) return;
      stopped = true;
      abort.abort();
      cancelWait?.();
      clearInterval(poll);
      running = undefined;
    };
    running = stop;
    return stop;
  }

  // Tabs.

  function restoreOpenSessions(folder: string | null): void {
    project = folder;
    const active = deps.load<unknown>(projectKey(folder, SETTINGS.agentActiveSession.name), null);
    const open = deps.load<unknown>(projectKey(folder, SETTINGS.agentOpenSessions.name), []);
    setTabs(restoredTabs(active, open));
  }

  function selectSession(id: string | null): void {
    setTabs(tabsSelect(tabsOf(get()), id));
    if (id !== null) void loadMessages(id);
  }

  function newConversation(): void {
    const s = get();
    set({ ...fixTabs(null, s.openSessionIds), composerFocus: s.composerFocus + 1 });
  }

  const showTabs = (tabs: Tabs) => {
    setTabs(tabs);
    if (tabs.activeSessionId !== null) void loadMessages(tabs.activeSessionId);
  };

  function closeSessionTab(x: string): void {
    const before = tabsOf(get());
    const after = tabsClose(before, x);
    setTabs(after);
    if (after.activeSessionId !== before.activeSessionId && after.activeSessionId !== null) void loadMessages(after.activeSessionId);
  }

  const closeOtherSessionTabs = (x: string) => showTabs(tabsCloseOthers(tabsOf(get()), x));

  function cycleSessionTab(step: number): void {
    const next = tabAfter(tabsOf(get()), step);
    if (next === null) return;
    if (next === DRAFT_SESSION) newConversation();
    else selectSession(next);
  }

  // Session operations.

  const sessionPath = (id: string, rest = "") => `/session/${encodeURIComponent(id)}${rest}`;

  async function renameSession(id: string, title: string): Promise<void> {
    await opencode.opencodeRequest("PATCH", sessionPath(id), { title });
  }

  /** true when opencode deleted it; an HTTP error leaves it listed. */
  async function deleteSession(id: string): Promise<boolean> {
    try {
      await opencode.opencodeRequest("DELETE", sessionPath(id));
    } catch (failure) {
      if (failure instanceof OpencodeError) return false;
      throw failure;
    }
    const s = get();
    const active = s.activeSessionId === id ? null : s.activeSessionId;
    const tabs = s.openSessionIds.includes(id) ? tabsClose(tabsOf(s), id) : fixTabs(active, s.openSessionIds);
    set({ sessions: s.sessions.filter((x) => x.id !== id), ...tabs });
    if (tabs.activeSessionId !== null && tabs.activeSessionId !== s.activeSessionId) void loadMessages(tabs.activeSessionId);
    return true;
  }

  async function revertSession(id: string, messageID: string): Promise<void> {
    await opencode.opencodeRequest("POST", sessionPath(id, "/revert"), { messageID });
    await loadMessages(id, true);
  }

  async function unrevertSession(id: string): Promise<void> {
    await opencode.opencodeRequest("POST", sessionPath(id, "/unrevert"));
    await loadMessages(id, true);
  }

  async function compactSession(id: string): Promise<void> {
    const { providerID, modelID } = get().model;
    await opencode.opencodeRequest("POST", sessionPath(id, "/summarize"), { providerID, modelID });
  }

  async function forkSession(id: string, messageID?: string): Promise<void> {
    const answer = await opencode.opencodeRequest<unknown>("POST", sessionPath(id, "/fork"), messageID ? { messageID } : {});
    if (isRecord(answer) && typeof answer.id === "string") selectSession(answer.id);
  }

  // Composer.

  function focusComposer(text?: string): void {
    const s = get();
    set(text === undefined ? { composerFocus: s.composerFocus + 1 } : { composerFocus: s.composerFocus + 1, draft: { text, nonce: deps.now() } });
  }

  function addContext(item: ContextItem): void {
    const s = get();
    if (s.context.some((c) => sameContext(c, item))) return;
    set({ context: [...s.context, item] });
  }

  function removeContext(index: number): void {
    set({ context: get().context.filter((_, i) => i !== index) });
  }

  const setIncludeActiveFile = (flag: boolean) => set({ includeActiveFile: flag });

  async function sendMessage(text: string, folder: string | null, activeFile: string | null, sessionId: string | null): Promise<string> {
    const s = get();
    if (!s.modelsLoaded || s.modelsError) throw new Error(SEND_NO_MODELS);
    if (!s.models.some((m) => sameModel(m, s.model))) throw new Error(SEND_MODEL_NOT_OFFERED);
    let id = sessionId;
    if (id === null) {
      const created = await client().call<unknown>("sessionCreate", { body: {} });
      if (!isRecord(created) || typeof created.id !== "string" || created.id === "") throw new Error(SEND_NO_SESSION);
      const session = created as unknown as Session;
      const now = get();
      const draft = now.openSessionIds.indexOf(DRAFT_SESSION);
      const open = draft >= 0 ? now.openSessionIds.map((x, i) => (i === draft ? session.id : x)) : [...now.openSessionIds, session.id];
      set({
        sessions: [session, ...visibleSessions(now.sessions.filter((x) => x.id !== session.id))],
        ...fixTabs(session.id, [...new Set(open)]),
        views: { ...now.views, [session.id]: { messages: [], loading: false, hasMore: false, error: null } },
      });
      id = session.id;
    }
    const parts = contextParts(s.context, folder, s.includeActiveFile ? activeFile : null);
    const trimmed = text.trim();
    const command = parseSlashCommand(trimmed, s.commands);
    const variant = effectiveVariant(s);
    if (command) {
      await opencode.opencodeRequest("POST", sessionPath(id, "/command"), {
        command: command.name,
        arguments: command.args,
        agent: s.agentName,
        model: modelKey(s.model),
        ...(variant ? { variant } : {}),
        parts: parts.filter((p) => p.type === "file"),
      });
    } else {
      await opencode.opencodeRequest("POST", sessionPath(id, "/prompt_async"), {
        model: { providerID: s.model.providerID, modelID: s.model.modelID },
        agent: s.agentName,
        ...(variant ? { variant } : {}),
        parts: [...(trimmed ? [{ type: "text", text: trimmed }] : []), ...parts],
      });
    }
    set({ context: [] });
    return id;
  }

  async function resendMessage(sessionId: string, message: Message): Promise<void> {
    if (message.info.role !== "user") return;
    const parts = resendParts(message);
    if (parts.length === 0) return;
    const s = get();
    const variant = effectiveVariant(s);
    await opencode.opencodeRequest("POST", sessionPath(sessionId, "/prompt_async"), {
      model: { providerID: s.model.providerID, modelID: s.model.modelID },
      agent: s.agentName,
      ...(variant ? { variant } : {}),
      parts,
    });
  }

  async function abortSession(id: string | null): Promise<void> {
    if (id === null) return;
    // The usual refusal is a session that already stopped; one that goes on still shows as running.
    await opencode.opencodeRequest("POST", sessionPath(id, "/abort")).catch(() => {});
  }

  // Answers: removed at once, put back at the end when opencode refuses.

  async function replyPermission(request: PermissionRequest, reply: "once" | "always" | "reject", message?: string): Promise<void> {
    set({ permissions: get().permissions.filter((x) => x.id !== request.id) });
    try {
      await opencode.opencodeRequest("POST", `/permission/${encodeURIComponent(request.id)}/reply`, message ? { reply, message } : { reply });
    } catch (failure) {
      deps.showError(PERMISSION_REPLY_FAILED, failureText(failure));
      set({ permissions: [...get().permissions.filter((x) => x.id !== request.id), request] });
    }
  }

  async function replyQuestion(request: QuestionRequest, answers: string[][]): Promise<void> {
    set({ questions: get().questions.filter((x) => x.id !== request.id) });
    try {
      await opencode.opencodeRequest("POST", `/question/${encodeURIComponent(request.id)}/reply`, { answers });
    } catch (failure) {
      deps.showError(QUESTION_REPLY_FAILED, failureText(failure));
      set({ questions: [...get().questions.filter((x) => x.id !== request.id), request] });
    }
  }

  async function rejectQuestion(request: QuestionRequest): Promise<void> {
    set({ questions: get().questions.filter((x) => x.id !== request.id) });
    // The user dismissed it; a question opencode no longer holds has nothing left to reject.
    await opencode.opencodeRequest("POST", `/question/${encodeURIComponent(request.id)}/reject`).catch(() => {});
  }

  // Model, agent and effort.

  const setModel = (ref: ModelRef) => set({ model: { providerID: ref.providerID, modelID: ref.modelID } });
  const setAgent = (name: string) => set({ agentName: name });

  async function setZenFreeOnly(flag: boolean): Promise<void> {
    set({ zenFreeOnly: flag });
    await loadAgentConfig();
  }

  // A removed credential: its provider and models leave the lists until opencode is read again.
  function dropProvider(id: string): void {
    const s = get();
    set({ providers: s.providers.filter((p) => p.id !== id), models: s.models.filter((m) => m.providerID !== id) });
  }

  function toggleFavoriteModel(key: string): void {
    const list = get().favoriteModels;
    const had = list.includes(key);
    set({ favoriteModels: had ? list.filter((k) => k !== key) : [...list, key] });
    deps.showInfo(had ? FAVORITE_REMOVED : FAVORITE_ADDED);
  }

  function setVariant(ref: ModelRef, variant: string): void {
    const key = modelKey(ref);
    const rest = { ...get().variants };
    if (variant) rest[key] = variant;
    else delete rest[key];
    set({ variants: rest });
  }

  const listen = <H>(handlers: Set<H>) => (handler: H) => {
    handlers.add(handler);
    return () => {
      handlers.delete(handler);
    };
  };

  return {
    store,
    restoreOpenSessions, startEventLoop, loadAgentConfig,
    loadSessions, loadMessages, loadOlderMessages, loadTodos,
    selectSession, newConversation, closeSessionTab, closeOtherSessionTabs, cycleSessionTab,
    renameSession, deleteSession, revertSession, unrevertSession, compactSession, forkSession,
    focusComposer, addContext, removeContext, setIncludeActiveFile, sendMessage, resendMessage, abortSession,
    replyPermission, replyQuestion, rejectQuestion,
    setModel, setAgent, setZenFreeOnly, dropProvider, toggleFavoriteModel, setVariant,
    onSessionDone: listen(doneHandlers),
    onFileEdited: listen(fileHandlers),
    onBranchUpdated: listen(branchHandlers),
    /** For tests and the benchmark: handle one event as the loop would. */
    handleEvent,
  };
}

export type AgentApi = ReturnType<typeof createAgent>;

export function sessionStatusType(state: Pick<AgentState, "statuses">, id: string | null): SessionStatus["type"] {
  if (id === null) return "idle";
  return state.statuses[id]?.type ?? "idle";
}

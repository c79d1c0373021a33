// The followed session's store: its conversation read and kept live (reading.ts), the model and agent its
// prompts go with (choosing.ts), and the steering calls (prompt, command, stop, answers). Every failure
// throws the server's own text (the phone's door does that), for the screen to show as it stands.
import { createStore, type StoreApi } from "zustand/vanilla";

import { parseSlashCommand } from "../../common/agent/conversation";
import type { PermissionRequest, QuestionRequest, Session } from "../../common/agent/types";
import { isRecord } from "../../base/record";
import type { PhoneApi } from "../api";
import { desktopChoice, resolveChoice, type Choice } from "./choice";
import { createChoosing, initialChoice, type ChoiceState } from "./choosing";
import { emptyConversation, withoutRequest, withRequestBack, type OpenRequest, type RequestList } from "./conversation";
import { createReading, type ReadState } from "./reading";
import { commandBody, permissionReply, promptBody, questionRejection, questionReply, sessionPaths, type AnswerCall, type PermissionReply } from "./requests";
import { commandOutcome, createFollowWaits } from "./waits";

export const NO_SESSION = "no se pudo crear la sesión";
/** How long a new session waits for the live link to carry its messages before its first prompt goes. */
export const FOLLOW_WAIT_MS = 20_000;

export interface SessionViewState extends ReadState, ChoiceState {}

export interface SessionDeps {
  api: PhoneApi;
  directory: string;
  /** Every event of "/hub/events" (its data); answers the unsubscribe. */
  onEvent(listener: (data: unknown) => void): () => void;
  /** After every (re)connection of the live link, with the session it follows; answers the unsubscribe. */
  onResync(listener: (followed: string | null) => void): () => void;
  followWaitMs?: number;
  /** Where each session's choice of model and agent is kept (the phone's localStorage). */
  storage?: Pick<Storage, "getItem" | "setItem">;
  /** How long a refused command waits for opencode's reason to come through the live link. */
  reasonWaitMs?: number;
  now?: () => number;
}

/** opencode answers a refused command with a bare 500; its reason comes as the session's error event. */
export const REASON_WAIT_MS = 3000;

export interface AgentChoice {
  model?: { providerID: string; modelID: string };
  agent?: string;
  variant?: string;
}

/** The model, agent and effort the desktop chose, from the preferences it mirrors to the phone. */
export function agentChoice(prefs: unknown): AgentChoice {
  const resolved = resolveChoice({}, desktopChoice(prefs), null);
  const choice: AgentChoice = {};
  if (resolved.model) choice.model = resolved.model;
  if (resolved.agent) choice.agent = resolved.agent;
  if (resolved.variant) choice.variant = resolved.variant;
  return choice;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

export function createSessionStore(deps: SessionDeps, sessionId: string | null, onCreated?: (sessionId: string) => void) {
  const { api } = deps;
  const paths = sessionPaths(deps.directory);
  const post = (path: string, body?: unknown) =>
    api.request(path, { method: "POST", headers: JSON_HEADERS, body: body === undefined ? "{}" : JSON.stringify(body) });

  const store: StoreApi<SessionViewState> = createStore<SessionViewState>(() => ({
    conversation: emptyConversation(sessionId),
    loading: sessionId !== null,
    loaded: false,
    loadError: null,
    ...initialChoice(deps.storage, sessionId),
  }));
  const view = { get: store.getState, set: (change: Partial<SessionViewState>) => store.setState(change) };
  const reading = createReading(api, paths, view);
  const choosing = createChoosing(api, paths, view, deps.storage, deps.now ?? Date.now);
  const follows = createFollowWaits(deps.followWaitMs ?? FOLLOW_WAIT_MS);
  const get = reading.conversation;

  function onResync(following: string | null) {
    follows.followed(following, reading.load());
  }

  /** Makes the session in the project; its first prompt goes once the live link follows it. */
  async function create(): Promise<string> {
    const created = await api.json<unknown>(paths.oc("/session"), { method: "POST", headers: JSON_HEADERS, body: "{}" });
    if (!isRecord(created) || typeof created.id !== "string" || created.id === "") throw new Error(NO_SESSION);
    const id = created.id;
    choosing.adopt(id);
    store.setState({ conversation: { ...emptyConversation(id), session: created as Session }, loaded: true, loadError: null });
    const following = follows.wait(id);
    onCreated?.(id);
    await following;
    return id;
  }

  // Answers leave the screen at once and come back when opencode refuses them.
  async function answer<L extends RequestList>(list: L, request: OpenRequest<L>, call: AnswerCall) {
    reading.show(withoutRequest(get(), list, request));
    try {
      await post(call.path, call.body);
    } catch (error) {
      reading.show(withRequestBack(get(), list, request));
      throw error;
    }
  }

  const offs: Array<() => void> = [];
  return {
    store,
    start() {
      offs.push(deps.onEvent(reading.onEvent), deps.onResync(onResync));
      void reading.load();
      choosing.read();
    },
    stop() {
      reading.stop();
      for (const off of offs.splice(0)) off();
      follows.release();
    },
    load: reading.load,
    loadOlder: reading.loadOlder,
    /** Keeps a model or agent chosen for this session. */
    choose(change: Choice): void {
      choosing.choose(get().sessionId, change);
    },
    /**
     * Sends a prompt, or runs the command it names ("/name arguments"); without a session yet, makes one
     * in the project first. A refused command fails with opencode's reason.
     */
    async send(text: string): Promise<void> {
      const trimmed = text.trim();
      if (trimmed === "") return;
      const id = get().sessionId ?? (await create());
      const { resolved, commands } = await choosing.forSending();
      // A new attempt: the failure shown is the one it brings, if any.
      if (get().failure !== null) reading.show({ ...get(), failure: null });
      const command = parseSlashCommand(trimmed, commands);
      if (command) {
        const answered = post(paths.session(id, "/command"), commandBody(command.name, command.args, resolved));
        return commandOutcome(store, answered, deps.reasonWaitMs ?? REASON_WAIT_MS);
      }
      await post(paths.session(id, "/prompt_async"), promptBody(trimmed, resolved));
    },
    async abort(): Promise<void> {
      const id = get().sessionId;
      if (id !== null) await post(paths.session(id, "/abort"));
    },
    replyPermission(request: PermissionRequest, reply: PermissionReply, message?: string): Promise<void> {
      return answer("permissions", request, permissionReply(paths, request.id, reply, message));
    },
    replyQuestion(request: QuestionRequest, answers: string[][]): Promise<void> {
      return answer("questions", request, questionReply(paths, request.id, answers));
    },
    rejectQuestion(request: QuestionRequest): Promise<void> {
      return answer("questions", request, questionRejection(paths, request.id));
    },
  };
}

export type SessionStore = ReturnType<typeof createSessionStore>;

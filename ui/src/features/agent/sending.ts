// What the composer sends: the context chips, a new session for the first message of a draft, and the
// prompt (or slash command) with the chosen model, agent and effort.
import { DRAFT_SESSION } from "../../base/storageKeys";
import { sessionPath, type AgentCore } from "./agentCore";
import { contextParts, fixTabs, parseSlashCommand, resendParts, sameContext, visibleSessions, type OutPart } from "../../common/agent/conversation";
import { isRecord } from "../../base/record";
import { effectiveVariant, modelKey, sameModel } from "../../common/agent/models";
import type { AgentState, CommandInfo, ContextItem, Message, Session } from "../../common/agent/types";

export const SEND_NO_MODELS = "No se pudieron verificar las cuentas de IA. Recargá los modelos desde Cuentas de IA.";
export const SEND_MODEL_NOT_OFFERED = "Conectá ChatGPT u OpenCode desde Cuentas de IA y elegí un modelo disponible.";
export const SEND_NO_SESSION = "no se pudo crear la sesión";

// The refusal of a send before anything is asked of opencode, or null when it may go.
export function sendRefusal(s: Pick<AgentState, "modelsLoaded" | "modelsError" | "models" | "model">): string | null {
  if (!s.modelsLoaded || s.modelsError) return SEND_NO_MODELS;
  if (!s.models.some((m) => sameModel(m, s.model))) return SEND_MODEL_NOT_OFFERED;
  return null;
}

// The state once a draft's first message created `session`: listed first, in the draft's tab (or a new
// last one), shown, with an empty conversation.
export function withNewSession(s: AgentState, session: Session): Partial<AgentState> {
  const draft = s.openSessionIds.indexOf(DRAFT_SESSION);
  const open = draft >= 0 ? s.openSessionIds.map((x, i) => (i === draft ? session.id : x)) : [...s.openSessionIds, session.id];
  return {
    sessions: [session, ...visibleSessions(s.sessions.filter((x) => x.id !== session.id))],
    ...fixTabs(session.id, [...new Set(open)]),
    views: { ...s.views, [session.id]: { messages: [], loading: false, hasMore: false, error: null } },
  };
}

type Choices = Pick<AgentState, "model" | "agentName" | "variants" | "models">;

// The request a message makes: a slash command opencode knows goes to "/command" with the files alone,
// anything else to "/prompt_async" with its text first.
export function promptRequest(s: Choices, text: string, parts: readonly OutPart[], commands: readonly CommandInfo[]): { path: string; body: Record<string, unknown> } {
  const trimmed = text.trim();
  const command = parseSlashCommand(trimmed, commands);
  if (command) {
    const variant = effectiveVariant(s);
    return {
      path: "/command",
      body: {
        command: command.name,
        arguments: command.args,
        agent: s.agentName,
        model: modelKey(s.model),
        ...(variant ? { variant } : {}),
        parts: parts.filter((p) => p.type === "file"),
      },
    };
  }
  return { path: "/prompt_async", body: promptBody(s, [...(trimmed ? [{ type: "text" as const, text: trimmed }] : []), ...parts]) };
}

const promptBody = (s: Choices, parts: readonly OutPart[]) => {
  const variant = effectiveVariant(s);
  return {
    model: { providerID: s.model.providerID, modelID: s.model.modelID },
    agent: s.agentName,
    ...(variant ? { variant } : {}),
    parts,
  };
};

export function createSending(core: AgentCore) {
  const { get, set, deps } = core;
  const { opencode } = deps;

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
    const refusal = sendRefusal(s);
    if (refusal) throw new Error(refusal);
    let id = sessionId;
    if (id === null) {
      const created = await opencode.opencodeClient().call<unknown>("sessionCreate", { body: {} });
      if (!isRecord(created) || typeof created.id !== "string" || created.id === "") throw new Error(SEND_NO_SESSION);
      const session = created as unknown as Session;
      set(withNewSession(get(), session));
      id = session.id;
    }
    const parts = contextParts(s.context, folder, s.includeActiveFile ? activeFile : null);
    const request = promptRequest(s, text, parts, s.commands);
    await opencode.opencodeRequest("POST", sessionPath(id, request.path), request.body);
    set({ context: [] });
    return id;
  }

  async function resendMessage(sessionId: string, message: Message): Promise<void> {
    if (message.info.role !== "user") return;
    const parts = resendParts(message);
    if (parts.length === 0) return;
    await opencode.opencodeRequest("POST", sessionPath(sessionId, "/prompt_async"), promptBody(get(), parts));
  }

  async function abortSession(id: string | null): Promise<void> {
    if (id === null) return;
    // The usual refusal is a session that already stopped; one that goes on still shows as running.
    await opencode.opencodeRequest("POST", sessionPath(id, "/abort")).catch(() => {});
  }

  return { focusComposer, addContext, removeContext, setIncludeActiveFile, sendMessage, resendMessage, abortSession };
}

// Answers to opencode's permission requests and questions: the request leaves the list at once and is put
// back at the end when opencode refuses the answer.
import { errorText } from "../../bridge";
import type { AgentCore } from "./agentCore";
import type { PermissionRequest, QuestionRequest } from "../../common/agent/types";

export const PERMISSION_REPLY_FAILED = "No se pudo responder el permiso";
export const QUESTION_REPLY_FAILED = "No se pudo responder";

const without = <T extends { id: string }>(list: readonly T[], request: T) => list.filter((x) => x.id !== request.id);

export function createAnswers(core: AgentCore) {
  const { get, set, deps } = core;
  const { opencode } = deps;

  async function replyPermission(request: PermissionRequest, reply: "once" | "always" | "reject", message?: string): Promise<void> {
    set({ permissions: without(get().permissions, request) });
    try {
      await opencode.opencodeRequest("POST", `/permission/${encodeURIComponent(request.id)}/reply`, message ? { reply, message } : { reply });
    } catch (failure) {
      deps.showError(PERMISSION_REPLY_FAILED, errorText(failure));
      set({ permissions: [...without(get().permissions, request), request] });
    }
  }

  async function replyQuestion(request: QuestionRequest, answers: string[][]): Promise<void> {
    set({ questions: without(get().questions, request) });
    try {
      await opencode.opencodeRequest("POST", `/question/${encodeURIComponent(request.id)}/reply`, { answers });
    } catch (failure) {
      deps.showError(QUESTION_REPLY_FAILED, errorText(failure));
      set({ questions: [...without(get().questions, request), request] });
    }
  }

  async function rejectQuestion(request: QuestionRequest): Promise<void> {
    set({ questions: without(get().questions, request) });
    // The user dismissed it; a question opencode no longer holds has nothing left to reject.
    await opencode.opencodeRequest("POST", `/question/${encodeURIComponent(request.id)}/reject`).catch(() => {});
  }

  return { replyPermission, replyQuestion, rejectQuestion };
}

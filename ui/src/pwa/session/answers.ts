// The phone's answers to permissions and questions: they leave the screen at once and come back when
// opencode refuses them (the failure is thrown on, for the screen to show).
import type { PermissionRequest, QuestionRequest } from "../../features/agent/types";
import type { Conversation } from "./conversation";

export interface AnswerParts {
  get(): Conversation;
  setConversation(conversation: Conversation): void;
  post(path: string, body?: unknown): Promise<unknown>;
  oc(path: string): string;
}

export function phoneAnswers({ get, setConversation, post, oc }: AnswerParts) {
  return {
    async replyPermission(request: PermissionRequest, reply: "once" | "always" | "reject", message?: string): Promise<void> {
      setConversation({ ...get(), permissions: get().permissions.filter((r) => r.id !== request.id) });
      try {
        await post(oc(`/permission/${encodeURIComponent(request.id)}/reply`), message ? { reply, message } : { reply });
      } catch (error) {
        setConversation({ ...get(), permissions: [...get().permissions.filter((r) => r.id !== request.id), request] });
        throw error;
      }
    },
    async replyQuestion(request: QuestionRequest, answers: string[][]): Promise<void> {
      setConversation({ ...get(), questions: get().questions.filter((r) => r.id !== request.id) });
      try {
        await post(oc(`/question/${encodeURIComponent(request.id)}/reply`), { answers });
      } catch (error) {
        setConversation({ ...get(), questions: [...get().questions.filter((r) => r.id !== request.id), request] });
        throw error;
      }
    },
    async rejectQuestion(request: QuestionRequest): Promise<void> {
      setConversation({ ...get(), questions: get().questions.filter((r) => r.id !== request.id) });
      try {
        await post(oc(`/question/${encodeURIComponent(request.id)}/reject`));
      } catch (error) {
        setConversation({ ...get(), questions: [...get().questions.filter((r) => r.id !== request.id), request] });
        throw error;
      }
    },
  };
}

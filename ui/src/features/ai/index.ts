// The model's git texts (commit messages, pull-request texts) and code reviews, over opencode.
import "./ai.css";

export * from "./aiText";
export { createAi, reviewKey, type AiApi, type AiDeps, type AiReviewState, type CurrentModel, type ReviewRun, type ReviewTarget } from "./aiStore";
export {
  ai, aiReviewStore, useAiReview, askAuxiliarySession, generateCommitMessage, generatePrText, openAiReview, startReview, dismissFinding,
  findingsForFile,
} from "./instance";
export { AiReviewPage } from "./AiReviewPage";

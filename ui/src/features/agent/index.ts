// The agent: the store of everything the interface knows of opencode, its event loop and its operations.

export * from "../../common/agent/types";
export {
  AGENT_ERROR, BATCH_MS, DONE_FLASH_MS, FAVORITE_ADDED, FAVORITE_REMOVED, MODELS_NOT_LOADED, PERMISSION_REPLY_FAILED,
  QUESTION_REPLY_FAILED, RECONNECT_MS, RESYNC_ATTEMPTS, RESYNC_STEP_MS, SEND_MODEL_NOT_OFFERED, SEND_NO_MODELS, SEND_NO_SESSION,
  STATUS_POLL_MS, createAgent, initialAgentState, prefsOf, sessionStatusType, type AgentApi, type AgentDeps,
} from "./agentStore";
export {
  ADMITTED_PROVIDERS, NO_MODEL, currentModelOption, effectiveVariant, modelKey, modelPickItems, offerOf, pickModel, sameModel, splitModelKey,
  variantLabel, type ModelPickItem,
} from "../../common/agent/models";
export {
  HIDDEN_TITLE_PREFIX, MESSAGE_PAGE, contextParts, contextUsage, parseSlashCommand, queuedMessageIds, runningAssistantId,
  visibleSessions, type OutPart,
} from "../../common/agent/conversation";
export * from "./instance";

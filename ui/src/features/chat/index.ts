// The agent chat: markdown, message parts, tool cards and (with the agent store) the panel and composer.
import "./chat.css";

export { MarkdownView, markdownClick, usePathIndex, COPIED_MS, type MarkdownClickDeps } from "./MarkdownView";
export { renderMarkdown, makePathIndex, isKnownFile, parseReference, isOpenableUrl, MARKDOWN_TEXTS, RUN_LANGUAGES, type MarkdownOptions, type PathIndex, type RenderedMarkdown } from "../../common/chat/markdown";
export { PartList, PartView, ToolCard, PathButton, ReasoningBlock, StepsGroup, shownPath } from "./parts";
export { toolSummary, toolDuration, groupParts, TOOL_CUTS, type ToolSummary } from "../../common/chat/toolSummary";
export { chatActions, provideChatActions, type ChatActions, type OpenAt } from "./actions";
export { AgentPanel, SessionPane, WELCOME_SUGGESTIONS } from "./AgentPanel";
export { SessionsView } from "./SessionsView";
export { Composer, COMPOSER_TEXTS, type ComposerProps } from "./Composer";
export { ConversationView } from "./conversation";
export { PermissionCard, QuestionCard, TodoPlan, ChangesBar, ContextBanner, permissionHead } from "./cards";
export { AGENT_COMMAND_ACTIONS, addFileToChat } from "./agentCommands";
export * from "../../common/chat/chatLogic";
export * from "../../common/chat/composerLogic";

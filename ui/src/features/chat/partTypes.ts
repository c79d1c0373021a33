// The shapes of message parts the chat draws: the agent store's own records.
export type { Part, ToolState } from "../agent";

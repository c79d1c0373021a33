// Counts of the agent store that the frame shows.
import type { AgentState } from "../features/agent";

export const busyCount = (s: Pick<AgentState, "statuses">) => Object.values(s.statuses).filter((x) => x.type !== "idle").length;
export const pendingCount = (s: Pick<AgentState, "permissions" | "questions">) => s.permissions.length + s.questions.length;

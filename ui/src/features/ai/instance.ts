// The page's one instance of the AI features.
import { useStore } from "zustand";

import { ghPrDiff, gitChangesContext, gitRangeContext, gitStagedContext } from "../../bridge/git";
import { agentStore, currentModelOption, effectiveVariant, modelKey } from "../agent";
import { tabs } from "../editor";
import { opencode } from "../opencode";
import { projectStore } from "../project";
import { createAi, type AiReviewState, type CurrentModel } from "./aiStore";

function currentModel(): CurrentModel {
  const s = agentStore.getState();
  const variant = effectiveVariant(s);
  return { ref: { ...s.model }, name: currentModelOption(s)?.name ?? modelKey(s.model), ...(variant ? { variant } : {}) };
}

export const ai = createAi({
  opencode,
  model: currentModel,
  project: () => projectStore.getState().root,
  stagedContext: gitStagedContext,
  rangeContext: gitRangeContext,
  changesContext: gitChangesContext,
  prDiff: ghPrDiff,
  openTab: (target) => void tabs.openTab(target),
  now: () => Date.now(),
});

export const aiReviewStore = ai.store;
export const useAiReview = <T>(selector: (s: AiReviewState) => T): T => useStore(aiReviewStore, selector);
export const { askAuxiliarySession, generateCommitMessage, generatePrText, openAiReview, startReview, dismissFinding, findingsForFile } = ai;

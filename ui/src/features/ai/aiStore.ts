// The model's git texts and reviews, each in a throwaway opencode session hidden from the session list,
// and the page's review runs with their dismissed findings.
import { createStore } from "zustand/vanilla";

import { samePath } from "../../base/path";
import type { ChangesContext, DiffContext } from "../../bridge/git";
import { errorText } from "../../base/errors";
import { HIDDEN_TITLE_PREFIX, type ModelRef } from "../agent";
import type { Opencode } from "../opencode";
import { tabId, type TabInput } from "../editor";
import {
  AI_TEXTS, changesReviewPrompt, cleanReply, COMMIT_SYSTEM, commitPrompt, parseReview, PR_SYSTEM, prPrompt, prReviewPrompt,
  replyText, REVIEW_SYSTEM, splitPrText, toolSwitches, type Finding, type ReviewPrompt,
} from "./aiText";

export type ReviewTarget = Extract<TabInput, { kind: "aiReview" }>;

export interface ReviewRun {
  status: "running" | "done" | "error";
  startedAt: number;
  finishedAt: number | null;
  summary: string;
  findings: Finding[];
  error: string | null;
  model: string;
  truncated: boolean;
}

export interface AiReviewState {
  runs: Record<string, ReviewRun>;
  dismissed: Record<string, true>;
}

export interface CurrentModel {
  ref: ModelRef;
  /** The model list's name, else "<provider>/<model>". */
  name: string;
  variant?: string;
}

export interface AiDeps {
  opencode: Pick<Opencode, "opencodeClient">;
  model(): CurrentModel;
  project(): string | null;
  stagedContext(repo: string): Promise<DiffContext>;
  rangeContext(repo: string, base: string): Promise<DiffContext>;
  changesContext(repo: string): Promise<ChangesContext>;
  prDiff(repo: string, number: number): Promise<string>;
  openTab(input: ReviewTarget): void;
  now(): number;
}

export const reviewKey = (target: ReviewTarget): string => tabId(target);

interface Session {
  id?: string;
}

export function createAi(deps: AiDeps) {
  const store = createStore<AiReviewState>()(() => ({ runs: {}, dismissed: {} }));
  // Asked once per page; a failed answer is not kept, so the next prompt asks again.
  let toolIds: string[] | null = null;

  async function knownToolIds(): Promise<string[]> {
    if (toolIds) return toolIds;
    try {
      const ids = await deps.opencode.opencodeClient().call<unknown>("toolIds", { throwOnError: true });
      if (Array.isArray(ids)) toolIds = ids.filter((id): id is string => typeof id === "string");
    } catch {
      // "*" alone still switches every tool off
    }
    return toolIds ?? [];
  }

  // One hidden session for one prompt, deleted afterwards whatever happened.
  async function runHidden(title: string, noSession: string, body: (tools: Record<string, boolean>) => Record<string, unknown>, readOnly: boolean): Promise<string> {
    const client = deps.opencode.opencodeClient();
    const tools = toolSwitches(await knownToolIds(), readOnly);
    const session = await client.call<Session>("sessionCreate", { body: { title: HIDDEN_TITLE_PREFIX + title } });
    const id = session?.id;
    if (typeof id !== "string" || id === "") throw new Error(noSession);
    try {
      const reply = await client.call("sessionMessage", { params: { id }, body: body(tools) as never, throwOnError: true });
      return replyText(reply);
    } finally {
      // A hidden session that stays is left out of every list; the answer is what the user waits for.
      void client.call("sessionDelete", { params: { id } }).catch(() => {});
    }
  }

  async function askAuxiliarySession(suffix: string, prompt: string, system: string): Promise<string> {
    const { ref } = deps.model();
    const reply = await runHidden(suffix, AI_TEXTS.noSession, (tools) => ({
      model: { providerID: ref.providerID, modelID: ref.modelID },
      system,
      tools,
      parts: [{ type: "text", text: prompt }],
    }), false);
    const text = cleanReply(reply);
    if (text === "") throw new Error(AI_TEXTS.noText);
    return text;
  }

  async function generateCommitMessage(repo: string): Promise<string> {
    const prompt = commitPrompt(await deps.stagedContext(repo));
    return askAuxiliarySession("commit", prompt, COMMIT_SYSTEM);
  }

  async function generatePrText(repo: string, base: string): Promise<{ title: string; body: string }> {
    const prompt = prPrompt(await deps.rangeContext(repo, base), base);
    return splitPrText(await askAuxiliarySession("pull request", prompt, PR_SYSTEM));
  }

  async function reviewPrompt(target: ReviewTarget): Promise<ReviewPrompt> {
    const project = deps.project();
    if (target.scope === "pr") {
      const number = target.number ?? 0;
      return prReviewPrompt(project, target.repo, number, target.title, await deps.prDiff(target.repo, number));
    }
    return changesReviewPrompt(project, target.repo, await deps.changesContext(target.repo));
  }

  const setRun = (key: string, change: Partial<ReviewRun>) =>
    store.setState((s) => ({ runs: { ...s.runs, [key]: { ...s.runs[key]!, ...change } } }));

  async function startReview(target: ReviewTarget): Promise<void> {
    const key = reviewKey(target);
    const s = store.getState();
    if (s.runs[key]?.status === "running") return;
    const model = deps.model();
    const prefix = `${key}#`;
    store.setState({
      dismissed: Object.fromEntries(Object.entries(s.dismissed).filter(([id]) => !id.startsWith(prefix))),
      runs: {
        ...s.runs,
        [key]: { status: "running", startedAt: deps.now(), finishedAt: null, summary: "", findings: [], error: null, model: model.name, truncated: false },
      },
    });
    try {
      const { prompt, truncated } = await reviewPrompt(target);
      const title = target.scope === "pr" ? `revisión PR #${target.number ?? 0}` : "revisión de cambios";
      const reply = await runHidden(title, AI_TEXTS.noReviewSession, (tools) => ({
        model: { providerID: model.ref.providerID, modelID: model.ref.modelID },
        ...(model.variant ? { variant: model.variant } : {}),
        system: REVIEW_SYSTEM,
        tools,
        parts: [{ type: "text", text: prompt }],
      }), true);
      if (reply.trim() === "") throw new Error(AI_TEXTS.noReview);
      const { summary, findings } = parseReview(key, target.repo, reply);
      setRun(key, { status: "done", summary, findings, truncated, finishedAt: deps.now() });
    } catch (failure) {
      setRun(key, { status: "error", error: errorText(failure), finishedAt: deps.now() });
    }
  }

  function openAiReview(target: ReviewTarget): void {
    deps.openTab(target);
    const run = store.getState().runs[reviewKey(target)];
    if (!run || run.status === "error") void startReview(target);
  }

  function dismissFinding(id: string): void {
    store.setState((s) => ({ dismissed: { ...s.dismissed, [id]: true } }));
  }

  function findingsForFile(path: string): Finding[] {
    const { runs, dismissed } = store.getState();
    return Object.values(runs)
      .filter((run) => run.status === "done")
      .flatMap((run) => run.findings)
      .filter((f) => f.path !== null && !dismissed[f.id] && samePath(f.path, path));
  }

  return { store, askAuxiliarySession, generateCommitMessage, generatePrText, startReview, openAiReview, dismissFinding, findingsForFile };
}

export type AiApi = ReturnType<typeof createAi>;

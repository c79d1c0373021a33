import { describe, expect, it } from "vitest";

import { FakeOpencode, httpError, type Seen } from "../agent/testing/fakeOpencode";
import { createAi, reviewKey, type AiDeps, type ReviewTarget } from "./aiStore";
import { COMMIT_SYSTEM, REVIEW_SYSTEM } from "./aiText";

const REPO = "/home/ana/proyecto";
const MODEL = { ref: { providerID: "openai", modelID: "gpt-x" }, name: "GPT X" };
const CHANGES: ReviewTarget = { kind: "aiReview", repo: REPO, scope: "changes" };

function world(options: { toolIds?: unknown; reply?: (body: Record<string, unknown>) => unknown; variant?: string } = {}) {
  const oc = new FakeOpencode();
  oc.on("GET /experimental/tool/ids", options.toolIds ?? ["bash", "read", "edit"]);
  let n = 0;
  oc.on("POST /session", () => ({ id: `ses_${++n}` }));
  oc.on("DELETE /session/ses_1", true).on("DELETE /session/ses_2", true);
  const reply = options.reply ?? (() => ({ parts: [{ type: "text", text: "```\nfeat: algo\n```" }] }));
  oc.on("POST /session/ses_1/message", (seen: Seen) => reply(seen.body as Record<string, unknown>));
  oc.on("POST /session/ses_2/message", (seen: Seen) => reply(seen.body as Record<string, unknown>));
  const opened: ReviewTarget[] = [];
  let clock = 1000;
  const contexts = {
    staged: { stat: " a.ts | 1 +", log: "feat: antes", diff: "diff --git a/a.ts b/a.ts\n+x", truncated: false },
    changes: { stat: " a.ts | 1 +", diff: "diff --git a/a.ts b/a.ts\n+x", untracked: [] as string[], truncated: false },
  };
  const deps: AiDeps = {
    opencode: oc.opencode,
    model: () => ({ ...MODEL, ...(options.variant ? { variant: options.variant } : {}) }),
    project: () => REPO,
    stagedContext: async () => contexts.staged,
    rangeContext: async () => ({ stat: "s", log: "- feat: x", diff: "d", truncated: false }),
    changesContext: async () => contexts.changes,
    prDiff: async () => "diff --git a/x b/x\n+y",
    openTab: (t) => opened.push(t),
    now: () => (clock += 10),
  };
  const ai = createAi(deps);
  const deleted = () => oc.requests("DELETE /session/ses_1").length + oc.requests("DELETE /session/ses_2").length;
  return { oc, ai, opened, contexts, deleted };
}

const messageBody = (oc: FakeOpencode, id = "ses_1") => oc.requests(`POST /session/${id}/message`)[0]?.body as Record<string, unknown>;

describe("auxiliary sessions", () => {
  it("asks for a commit message in a hidden session with every tool off and deletes it", async () => {
    const w = world();
    expect(await w.ai.generateCommitMessage(REPO)).toBe("feat: algo");
    expect(w.oc.requests("POST /session")[0]!.body).toEqual({ title: "pellmorane·commit" });
    const body = messageBody(w.oc);
    expect(body).toMatchObject({ model: MODEL.ref, system: COMMIT_SYSTEM, tools: { "*": false, bash: false, read: false, edit: false } });
    expect(body.parts).toEqual([{ type: "text", text: expect.stringContaining("Diff del stage:\ndiff --git a/a.ts b/a.ts\n+x") }]);
    expect(body).not.toHaveProperty("variant");
    await expect.poll(w.deleted).toBe(1);
  });

  it("splits the pull-request text and keeps the tool ids it learnt", async () => {
    const w = world({ reply: () => ({ parts: [{ type: "text", text: "## Mejor login\n\n## Qué cambia\n- x" }] }) });
    await w.ai.generateCommitMessage(REPO).catch(() => {});
    expect(await w.ai.generatePrText(REPO, "origin/main")).toEqual({ title: "Mejor login", body: "## Qué cambia\n- x" });
    expect(w.oc.requests("POST /session")[1]!.body).toEqual({ title: "pellmorane·pull request" });
    expect(w.oc.requests("GET /experimental/tool/ids")).toHaveLength(1);
  });

  it("asks for the tool ids again after a failure, switching everything off meanwhile", async () => {
    const w = world({ toolIds: httpError(500, "no") });
    await w.ai.generateCommitMessage(REPO);
    expect(messageBody(w.oc).tools).toEqual({ "*": false });
    await w.ai.generateCommitMessage(REPO);
    expect(w.oc.requests("GET /experimental/tool/ids")).toHaveLength(2);
  });

  it.each([
    ["a refused session", (w: ReturnType<typeof world>) => w.oc.on("POST /session", httpError(500, "no")), "no se pudo crear la sesión auxiliar", 1, 0],
    ["an empty answer", (w: ReturnType<typeof world>) => w.oc.on("POST /session/ses_1/message", { parts: [{ type: "text", text: '  ""  ' }] }), "el modelo no devolvió texto", 1, 1],
    ["a failed answer", (w: ReturnType<typeof world>) => w.oc.on("POST /session/ses_1/message", httpError(400, "modelo")), "modelo", 1, 1],
    ["nothing staged", (w: ReturnType<typeof world>) => { w.contexts.staged.diff = "\n"; }, "No hay cambios en el stage", 0, 0],
  ])("fails on %s and leaves no session", async (_name, arrange, text, created, deleted) => {
    const w = world();
    arrange(w);
    await expect(w.ai.generateCommitMessage(REPO)).rejects.toThrow(text);
    expect(w.oc.requests("POST /session").length).toBe(created);
    await expect.poll(w.deleted).toBe(deleted);
  });
});

describe("reviews", () => {
  const REVIEW_REPLY = { parts: [{ type: "text", text: 'Revisé.\n{"summary": "Hay dos", "findings": [{"file": "b/a.ts", "line": 2, "severity": "low", "title": "menor"}, {"file": "a.ts", "line": 1, "severity": "High", "title": "grave", "detail": "se cae"}, {"file": "../../.ssh/config", "title": "fuera"}]}' }] };

  it("runs a review with the read-only tools, the variant and the findings in severity order", async () => {
    const w = world({ reply: () => REVIEW_REPLY, variant: "high" });
    w.ai.openAiReview(CHANGES);
    expect(w.opened).toEqual([CHANGES]);
    const key = reviewKey(CHANGES);
    await expect.poll(() => w.ai.store.getState().runs[key]?.status).toBe("done");
    const run = w.ai.store.getState().runs[key]!;
    expect(run).toMatchObject({ summary: "Hay dos", model: "GPT X", truncated: false, error: null });
    expect(run.findings.map((f) => [f.title, f.severity, f.path])).toEqual([
      ["grave", "alta", `${REPO}/a.ts`], ["fuera", "media", null], ["menor", "baja", `${REPO}/a.ts`],
    ]);
    expect(w.oc.requests("POST /session")[0]!.body).toEqual({ title: "pellmorane·revisión de cambios" });
    const body = messageBody(w.oc);
    expect(body).toMatchObject({ variant: "high", system: REVIEW_SYSTEM, tools: { "*": false, bash: false, edit: false, read: true, grep: true, glob: true, list: true } });
    await expect.poll(w.deleted).toBe(1);

    // Findings reach the file they name until dismissed; a new run brings them back.
    expect(w.ai.findingsForFile(`${REPO}/a.ts`).map((f) => f.title)).toEqual(["grave", "menor"]);
    w.ai.dismissFinding(run.findings[0]!.id);
    expect(w.ai.findingsForFile(`${REPO}/./a.ts`).map((f) => f.title)).toEqual(["menor"]);
    w.ai.openAiReview(CHANGES);
    expect(w.oc.requests("POST /session")).toHaveLength(1);
    await w.ai.startReview(CHANGES);
    expect(w.ai.findingsForFile(`${REPO}/a.ts`)).toHaveLength(2);
  });

  it("keeps prose as the summary, and fails a clean tree without a session", async () => {
    const w = world({ reply: () => ({ parts: [{ type: "text", text: "Todo bien, sin problemas." }] }) });
    const pr: ReviewTarget = { kind: "aiReview", repo: REPO, scope: "pr", number: 12, title: "Login" };
    await w.ai.startReview(pr);
    expect(w.ai.store.getState().runs[reviewKey(pr)]).toMatchObject({ status: "done", summary: "Todo bien, sin problemas.", findings: [] });
    expect(w.oc.requests("POST /session")[0]!.body).toEqual({ title: "pellmorane·revisión PR #12" });
    expect(String((messageBody(w.oc).parts as { text: string }[])[0]!.text)).toContain('Revisá el pull request #12 ("Login").');

    w.contexts.changes.diff = "";
    await w.ai.startReview(CHANGES);
    expect(w.ai.store.getState().runs[reviewKey(CHANGES)]).toMatchObject({ status: "error", error: "No hay cambios sin commitear para revisar" });
    expect(w.oc.requests("POST /session")).toHaveLength(1);
    // A failed run is tried again when the review is opened.
    w.contexts.changes.untracked = ["nuevo.ts"];
    w.ai.openAiReview(CHANGES);
    await expect.poll(() => w.ai.store.getState().runs[reviewKey(CHANGES)]?.status).toBe("done");
  });

  it("reports an empty review answer", async () => {
    const w = world({ reply: () => ({ parts: [{ type: "text", text: " " }] }) });
    await w.ai.startReview(CHANGES);
    expect(w.ai.store.getState().runs[reviewKey(CHANGES)]).toMatchObject({ status: "error", error: "el modelo no devolvió la revisión" });
    await expect.poll(w.deleted).toBe(1);
  });
});

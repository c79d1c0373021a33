// The AI features in the frame: the commit box's generated message, the review page, the palette
// command on the active repository, and the review's findings drawn as diagnostics in the open files.
import { aiReviewStore, AiReviewPage, findingsForFile, generateCommitMessage, openAiReview } from "../features/ai";
import { buffers, editorCore, tabViews } from "../features/editor";
import { provideCommitMessage } from "../features/git";
import { contributeActions, type CommandActions } from "./commandTable";
import { onActive } from "./git";
import { onBoot } from "./page";

const reviewChanges = (repo: string) => openAiReview({ kind: "aiReview", repo, scope: "changes" });

// Every open buffer gets the findings naming its file (none clears them).
function drawFindings(keys: Iterable<string>): void {
  const core = editorCore();
  if (!core) return;
  for (const key of keys) {
    const buffer = buffers.bufferOf(key);
    if (!buffer) continue;
    const findings = findingsForFile(buffer.path).map((f) => ({
      severity: f.severity, title: f.title, ...(f.line !== null ? { line: f.line } : {}), ...(f.detail ? { detail: f.detail } : {}),
    }));
    buffers.dispatchToBuffer(buffer.path, core.reviewDiagnostics(buffer.state, findings));
  }
}

aiReviewStore.subscribe((s, before) => {
  if (s.runs !== before.runs || s.dismissed !== before.dismissed) drawFindings(Object.keys(buffers.store.getState().meta));
});
// A file opened after the review gets its marks too.
buffers.store.subscribe((s, before) => {
  if (s.meta === before.meta) return;
  drawFindings(Object.keys(s.meta).filter((key) => !(key in before.meta)));
});

tabViews.setState({ aiReview: AiReviewPage });
// The source-control view's sparkle button writes the message the model gives.
provideCommitMessage(generateCommitMessage);

const ACTIONS: CommandActions = {
  "git.aiReview": onActive(reviewChanges),
};

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

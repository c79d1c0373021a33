// The session review in the frame: the tab kind "review" and the chat's way to open it.
import { provideChatActions } from "../features/chat";
import { tabs, tabViews, type Tab } from "../features/editor";
import { review, ReviewEditor } from "../features/review";

function ReviewTab({ tab }: { tab: Tab }) {
  return tab.input.kind === "review" ? <ReviewEditor sessionId={tab.input.sessionId} api={review} /> : null;
}

tabViews.setState({ review: ReviewTab });
provideChatActions({ openReview: (sessionId) => void tabs.openTab({ kind: "review", sessionId }) });

// The bar that counts a session's changed files and lines and opens their review.
import { Icon } from "../widgets";
import { chatActions } from "./actions";
import { changedFilesText } from "./cardTexts";
import type { ChangeCount } from "../../common/chat/chatLogic";

export function ChangesBar({ sessionId, count }: { sessionId: string; count: ChangeCount }) {
  return (
    <button type="button" className="changes-bar" onClick={() => chatActions.openReview(sessionId)}>
      <Icon name="diff-multiple" /> <span>{changedFilesText(count)}</span>
      <span className="add">+{count.additions}</span> <span className="del">−{count.deletions}</span>
      <span className="changes-bar-cta">Revisar <Icon name="arrow-right" /></span>
    </button>
  );
}


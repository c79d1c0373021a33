// The session review: an agent session's changed files, reviewed block by block in an editor tab.
import "./review.css";

export { createReview, nextUnreviewed, type ReviewApi, type ReviewDeps, type ReviewState, type SessionReview } from "./reviewStore";
export { saveReviewFile, type SaveDeps, type SaveOutcome } from "./saveFile";
export { REVIEW_TEXTS } from "./texts";
export { review, reviewDeps } from "./instance";
export { ReviewEditor } from "./ReviewEditor";

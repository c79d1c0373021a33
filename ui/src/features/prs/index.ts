// GitHub pull requests of the active repository through gh: the side view, the page and the form.
import "./prs.css";

export * from "./prLogic";
export { PrsView, useCurrentBranch } from "./PrsView";
export { PrPage } from "./PrPage";
export { PrCreatePage } from "./PrCreatePage";

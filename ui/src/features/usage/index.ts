// Usage: the spend, Go and ChatGPT records, their polling, and the status bar's quota item.
import "./usage.css";

import { chatgptUsage, goUsage, providerUsage } from "../../bridge/accounts";
import { inDesktopApp, loadSetting, remoteSetPrefs, saveSetting } from "../../bridge";
import { agentStore, onSessionDone } from "../agent";
import { promptInput } from "../quickInput";
import { failedOnceWith, FAILURE_TITLES } from "../widgets";
import { LIMITS_INVALID, parseGoLimits, type GoLimits } from "../../common/usage/quota";
import { createUsage } from "./usageStore";

export { QuotaItem, type QuotaItemProps } from "./QuotaItem";
export { QuotaPopover, type QuotaAction } from "./QuotaPopover";
export {
  FIVE_HOURS_MS, GO_WINDOWS, LIMITS_INVALID, barValue, chatGptQuota, goQuota, parseGoLimits, rowTone, storedLimits,
  type GoLimits, type Quota, type QuotaRow,
} from "../../common/usage/quota";
export { USAGE_PERIOD_MS, createUsage, type UsageApi, type UsageDeps, type UsageState } from "./usageStore";

// The page's one usage store.
export const usage = createUsage({
  inDesktopApp, providerUsage, goUsage, chatgptUsage,
  remoteSetPrefs: (prefs) => remoteSetPrefs(prefs).catch(failedOnceWith(FAILURE_TITLES.phonePrefs)),
  load: loadSetting,
  save: saveSetting,
  agent: { store: agentStore, onSessionDone },
  pageHidden: () => typeof document !== "undefined" && document.hidden,
});
export const { startUsagePolling } = usage;

/** The caps dialog; dismissal changes nothing. */
export async function editGoLimits(current: GoLimits = usage.store.getState().limits): Promise<void> {
  const text = await promptInput({
    title: "Topes de OpenCode Go (US$)",
    prompt: "5 h, 7 días y 30 días, separados por coma",
    value: `${current.fiveHours}, ${current.week}, ${current.month}`,
    validate: (value) => (parseGoLimits(value) ? null : LIMITS_INVALID),
  });
  const limits = text === undefined ? null : parseGoLimits(text);
  if (limits) usage.setLimits(limits);
}

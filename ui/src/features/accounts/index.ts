// AI accounts: the store over opencode's credentials and the page that connects and removes them.
import "./accounts.css";

import { OUTSIDE_LINKS } from "../../base/outsideLinks";
import { authEntries, liveBusySessions, setOpencodeZen, validateOpencodeKey } from "../../bridge/accounts";
import { inDesktopApp, openUrl } from "../../bridge";
import { agentStore, dropProvider, loadAgentConfig, setModel } from "../agent";
import { opencodeRequest } from "../opencode";
import { notify } from "../widgets";
import { createAccounts } from "./accountsStore";

export { AccountsPage, type AccountsPageHooks, type AccountsPageProps } from "./AccountsPage";
export { RELOAD_RETRY_MS, createAccounts, type AccountsApi, type AccountsDeps, type AccountsState, type SignInFlow, type SignInMethod } from "./accountsStore";
export {
  CHATGPT, GO, ZEN, busyUnion, chatGptState, deviceCode, modelDescription, providerRows, signInErrorText, statusPill,
  type ProviderRow,
} from "./rows";

// The page's one accounts store.
export const accounts = createAccounts({
  agent: { store: agentStore, loadAgentConfig, setModel, dropProvider },
  opencodeRequest,
  inDesktopApp,
  authEntries,
  validateOpencodeKey,
  setOpencodeZen,
  liveBusySessions,
  openUrl,
  cancelBrowserSignIn: () => fetch(OUTSIDE_LINKS.signInCancel, { mode: "no-cors" }),
  notify,
});

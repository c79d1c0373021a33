// The accounts page and the quota item in the frame: the slots, the tab, the command and the boot.

import { openUrl } from "../bridge";
import { AccountsPage, accounts, modelDescription, type AccountsPageHooks } from "../features/accounts";
import { modelKey, setModel, setZenFreeOnly, agentStore, type ModelOption } from "../features/agent";
import { provideChatActions } from "../features/chat";
import { tabs, tabViews } from "../features/editor";
import { quickPick } from "../features/quickInput";
import { QuotaItem, editGoLimits, startUsagePolling, usage } from "../features/usage";
import { confirmAction, copyToClipboard, failedWith, notify } from "../features/widgets";
import { contributeActions, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { provide } from "./workbench/slots";

const openAccounts = () => void tabs.openTab({ kind: "accounts" });

async function pickChatGptModel(models: ModelOption[]): Promise<void> {
  const current = modelKey(agentStore.getState().model);
  const picked = await quickPick(
    models.map((m) => ({ id: m.modelID, label: m.name, description: modelDescription(m), icon: modelKey(m) === current ? "check" : "circle-small" })),
    { title: "Modelo de ChatGPT", placeholder: "Buscar modelo" },
  );
  if (!picked) return;
  setModel({ providerID: "openai", modelID: picked.id });
  notify.info(`El chat usa ${picked.label}`, "Desde el próximo mensaje, en cualquier conversación.");
}

const hooks: AccountsPageHooks = {
  accounts,
  setModel,
  setZenFreeOnly: (flag) => void setZenFreeOnly(flag),
  pickChatGptModel: (models) => void pickChatGptModel(models),
  confirm: (title, message, label) => confirmAction(title, message, label, true),
  copyCode: (code) => {
    void copyToClipboard(code).then((ok) => { if (ok) notify.info("Código copiado"); });
  },
  openUrl: (url) => void openUrl(url).catch(failedWith("No se pudo abrir el navegador")),
};

function AccountsSlot({ onboarding, onContinue }: { onboarding: boolean; onContinue?: () => void }) {
  return <AccountsPage hooks={hooks} onboarding={onboarding} onContinue={onContinue} />;
}

function AccountsTab() {
  return <AccountsPage hooks={hooks} />;
}

function UsageItem() {
  return <QuotaItem usage={usage} openAccounts={openAccounts} editGoLimits={() => void editGoLimits()} />;
}

provide({ accountsPage: AccountsSlot, statusItems: { usage: UsageItem } });
tabViews.setState({ accounts: AccountsTab });
provideChatActions({ openAccounts });

const ACTIONS: CommandActions = { "accounts.chatgpt": openAccounts };

onBoot("commands", () => {
  contributeActions(ACTIONS);
});

onBoot("usage", () => {
  startUsagePolling();
});

// The status bar's quota item: ChatGPT's windows when the chat uses ChatGPT, else OpenCode Go's.

import { useCallback, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { useAgent } from "../agent";
import { Icon } from "../widgets";
import { chatGptQuota, goQuota, type Quota } from "../../common/usage/quota";
import { QuotaPopover, type QuotaAction } from "./QuotaPopover";
import type { UsageApi } from "./usageStore";

export interface QuotaItemProps {
  usage: UsageApi;
  openAccounts(): void;
  editGoLimits(): void;
}

function QuotaButton({ quota, actions, onOpen }: { quota: Quota; actions: QuotaAction[]; onOpen?: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const toggle = () => {
    if (!open) onOpen?.();
    setOpen(!open);
  };
  return (
    <>
      <button ref={button} type="button" className={`status-item quota-item${quota.tone ? ` ${quota.tone}` : ""}`} title={quota.tooltip}
        aria-expanded={open} aria-haspopup="dialog" onClick={toggle}>
        <Icon name="credit-card" />
        <span>{quota.label}</span>
      </button>
      {open && button.current ? <QuotaPopover anchor={button.current} quota={quota} actions={actions} onClose={close} /> : null}
    </>
  );
}

function ChatGptItem({ usage, openAccounts }: QuotaItemProps) {
  const chatgpt = useStore(usage.store, (s) => s.chatgpt);
  const chatgptError = useStore(usage.store, (s) => s.chatgptError);
  useEffect(() => {
    void usage.refreshChatGptUsage();
  }, [usage]);
  const quota = chatGptQuota({ chatgpt, chatgptError });
  const actions: QuotaAction[] = [
    { label: "Cuentas de IA", icon: "account", run: openAccounts },
    { label: "Actualizar", icon: "refresh", stays: true, run: () => usage.refreshChatGptUsage() },
  ];
  return <QuotaButton quota={quota} actions={actions} onOpen={chatgpt ? undefined : () => void usage.refreshChatGptUsage()} />;
}

function GoItem({ usage, openAccounts, editGoLimits }: QuotaItemProps) {
  const go = useStore(usage.store, (s) => s.go);
  const goError = useStore(usage.store, (s) => s.goError);
  const spend = useStore(usage.store, (s) => s.usage);
  const error = useStore(usage.store, (s) => s.error);
  const limits = useStore(usage.store, (s) => s.limits);
  useEffect(() => {
    void usage.refreshGoUsage();
    void usage.refreshSpend();
  }, [usage]);
  const quota = goQuota({ go, goError, usage: spend, error, limits });
  const actions: QuotaAction[] = [
    quota.rows.length > 0
      ? { label: "Editar topes", icon: "settings-gear", run: editGoLimits }
      : { label: "Cuentas de IA", icon: "account", run: openAccounts },
    { label: "Actualizar", icon: "refresh", stays: true, run: () => Promise.all([usage.refreshGoUsage(), usage.refreshSpend()]) },
  ];
  return <QuotaButton quota={quota} actions={actions} />;
}

export function QuotaItem(props: QuotaItemProps) {
  const onChatGpt = useAgent((s) => s.model.providerID === "openai");
  return onChatGpt ? <ChatGptItem {...props} /> : <GoItem {...props} />;
}

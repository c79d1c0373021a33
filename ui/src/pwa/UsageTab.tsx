import { useCallback, useEffect, useState } from "react";
import { useStore } from "zustand";

import { errorText } from "../base/errors";
import type { AccountUsage, GoUsage } from "../bridge/accounts";
import { SETTINGS } from "../base/storageKeys";
import { barValue, chatGptQuota, goQuota, rowTone, storedLimits, type Quota } from "../common/usage/quota";
import type { PhoneApi } from "./api";
import type { Shell } from "./shell";

interface GoAnswer {
  go: GoUsage | null;
  limits: unknown;
  error?: string;
}

interface ChatGptAnswer {
  usage: AccountUsage | null;
  error?: string;
}

function QuotaCard({ quota }: { quota: Quota }) {
  return (
    <article className="pwa-card pwa-quota">
      <div className="pwa-card-head">
        <strong>{quota.title}</strong>
        {quota.badge && <span className="pwa-badge">{quota.badge}</span>}
      </div>
      {quota.rows.map((row) => (
        <div key={row.label} className={`pwa-quota-row pwa-tone-${rowTone(row.ratio)}`}>
          <div className="pwa-quota-label">
            <span>{row.label}</span>
            <span>{barValue(row.ratio)} %</span>
          </div>
          <progress max={100} value={barValue(row.ratio)} />
          {row.detail && <small>{row.detail}</small>}
        </div>
      ))}
      {quota.error && <p className="pwa-note pwa-note-error">{quota.error}</p>}
      <small className="pwa-quota-note">{quota.note}</small>
    </article>
  );
}

/** The usage windows of the accounts the PC knows: OpenCode Go and ChatGPT. */
export function UsageTab({ api, shell }: { api: PhoneApi; shell: Shell }) {
  const prefs = useStore(shell.store, (s) => s.info?.prefs);
  const [go, setGo] = useState<GoAnswer | null>(null);
  const [goError, setGoError] = useState<string | null>(null);
  const [chatgpt, setChatgpt] = useState<ChatGptAnswer | null>(null);
  const [chatgptError, setChatgptError] = useState<string | null>(null);

  const refresh = useCallback(() => {
    setGoError(null);
    setChatgptError(null);
    api.json<GoAnswer>("/hub/usage").then(setGo, (error: unknown) => setGoError(errorText(error)));
    api.json<ChatGptAnswer>("/hub/usage/chatgpt").then(setChatgpt, (error: unknown) => setChatgptError(errorText(error)));
  }, [api]);
  useEffect(refresh, [refresh]);

  const fallback = SETTINGS.usageGoLimits.fallback;
  const stored = go?.limits ?? (prefs && typeof prefs === "object" ? (prefs as { usageLimits?: unknown }).usageLimits : undefined);
  const limits = storedLimits(stored, fallback);
  const goCard = goQuota({ go: go?.go ?? null, goError: go?.error ?? goError, usage: null, error: null, limits });
  const chatCard = chatGptQuota({ chatgpt: chatgpt?.usage ?? null, chatgptError: chatgpt?.error ?? chatgptError });
  return (
    <section className="pwa-section">
      <div className="pwa-section-head">
        <h2>Uso</h2>
        <button type="button" className="pwa-quiet" onClick={refresh}>Actualizar</button>
      </div>
      <QuotaCard quota={goCard} />
      <QuotaCard quota={chatCard} />
    </section>
  );
}

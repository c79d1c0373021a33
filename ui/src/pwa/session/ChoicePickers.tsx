// The session's model (grouped by provider) and agent, as the phone chose them or the desktop did.
import { modelKey, splitModelKey } from "../../features/agent/models";
import type { ModelOption } from "../../features/agent/types";
import type { Offer, Resolved } from "./choice";
import type { SessionStore } from "./store";

/** The offered models by provider, in the offer's order. */
function byProvider(models: readonly ModelOption[]): Array<[string, ModelOption[]]> {
  const groups = new Map<string, ModelOption[]>();
  for (const model of models) groups.set(model.providerName, [...(groups.get(model.providerName) ?? []), model]);
  return [...groups];
}

export function ChoicePickers({ offer, resolved, session }: { offer: Offer; resolved: Resolved; session: SessionStore }) {
  if (offer.models.length === 0 && offer.agents.length === 0) return null;
  return (
    <div className="pwa-choice">
      {offer.models.length > 0 && (
        <select
          aria-label="Modelo"
          value={resolved.model ? modelKey(resolved.model) : ""}
          onChange={(e) => session.choose({ model: splitModelKey(e.target.value) })}
        >
          {byProvider(offer.models).map(([provider, models]) => (
            <optgroup key={provider} label={provider}>
              {models.map((m) => (
                <option key={modelKey(m)} value={modelKey(m)}>{m.name}</option>
              ))}
            </optgroup>
          ))}
        </select>
      )}
      {offer.agents.length > 0 && (
        <select aria-label="Agente" value={resolved.agent ?? ""} onChange={(e) => session.choose({ agent: e.target.value })}>
          {offer.agents.map((a) => (
            <option key={a.name} value={a.name}>{a.name}</option>
          ))}
        </select>
      )}
    </div>
  );
}

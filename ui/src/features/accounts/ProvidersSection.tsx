// The connected providers of the accounts page, each with how it is connected and, when opencode keeps its
// credential, a way to remove it.
import { Icon } from "../widgets";
import type { AccountsPageHooks } from "./AccountsPage";
import type { AccountsState } from "./accountsStore";
import { removeConfirmation } from "./chatGptStep";
import { Pill } from "./Pill";
import { modelCountText, type ProviderRow } from "./rows";

export function ProvidersSection({ hooks, a, rows }: { hooks: AccountsPageHooks; a: AccountsState; rows: ProviderRow[] }) {
  const { accounts } = hooks;
  const remove = async (row: ProviderRow) => {
    const asked = removeConfirmation(row);
    if (await hooks.confirm(asked.title, asked.message, asked.label)) await accounts.removeProvider(row.id, row.name);
  };
  if (rows.length === 0) return null;
  return (
    <div className="remote-steps accounts-providers">
      <h2><Icon name="plug" /> Proveedores conectados</h2>
      <p>Cada proveedor suma sus modelos al selector del chat. Quitar uno borra su credencial de opencode en esta PC.</p>
      <ul className="accounts-list">
        {rows.map((row) => (
          <li key={row.id}>
            <div className="accounts-name">
              {row.name} {row.inUse ? <Pill text="en uso" tone="busy" /> : null}
            </div>
            <div className="accounts-detail">{`${row.how} · ${row.listed ? modelCountText(row.models) : "sin modelos disponibles"}`}</div>
            {row.hint ? <div className="accounts-hint">{row.hint}</div> : null}
            {row.removable ? (
              <button type="button" className="button" disabled={a.removing !== null} onClick={() => void remove(row)}>
                <Icon name={a.removing === row.id ? "loading" : "trash"} spin={a.removing === row.id} /> Quitar
              </button>
            ) : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

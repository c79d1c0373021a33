import { keyLabel } from "../../base/keys";
import type { SideView } from "../../base/layout";
import { layoutStore, useLayout } from "../../features/layout";
import { Icon } from "../../features/widgets";
import { badgeText, useSlots } from "./slots";

export const SIDE_VIEW_TABLE: ReadonlyArray<{ id: SideView; title: string; keys?: string; icon: string }> = [
  { id: "explorer", title: "Explorador", keys: "ctrl+shift+e", icon: "files" },
  { id: "search", title: "Buscar", keys: "ctrl+shift+f", icon: "search" },
  { id: "scm", title: "Control de código", keys: "ctrl+shift+g", icon: "source-control" },
  { id: "agents", title: "Sesiones del agente", keys: "ctrl+shift+a", icon: "comment-discussion" },
  { id: "prs", title: "Pull requests", icon: "git-pull-request" },
  { id: "routines", title: "Rutinas", icon: "calendar" },
];

export const viewTitle = (view: { title: string; keys?: string }) => (view.keys ? `${view.title} (${keyLabel(view.keys)})` : view.title);

export function ActivityBar() {
  const sidebarVisible = useLayout((s) => s.sidebarVisible);
  const activeView = useLayout((s) => s.activeView);
  const actions = useSlots((s) => s.actions);
  const scm = useSlots((s) => s.scmChanges);
  const pending = useSlots((s) => s.agentsPending);
  const busy = useSlots((s) => s.agentsBusy);
  const badges: Partial<Record<SideView, { text: string | null; attention?: boolean }>> = {
    scm: { text: badgeText(scm) },
    agents: pending > 0 ? { text: badgeText(pending), attention: true } : { text: badgeText(busy) },
  };
  return (
    <nav className="activity-bar">
      <button type="button" className="activity-item" title="Comandos (Ctrl+Shift+P)" aria-label="Comandos (Ctrl+Shift+P)"
        onClick={() => actions.openQuickInput("command")}>
        <Icon name="symbol-event" />
      </button>
      {SIDE_VIEW_TABLE.map((view) => {
        const badge = badges[view.id];
        const active = sidebarVisible && activeView === view.id;
        return (
          <button key={view.id} type="button" className={`activity-item${active ? " active" : ""}`} title={viewTitle(view)}
            aria-label={viewTitle(view)} aria-pressed={active} onClick={() => layoutStore.getState().showView(view.id, true)}>
            <Icon name={view.icon} />
            {badge?.text ? <span className={`activity-badge${badge.attention ? " attention" : ""}`}>{badge.text}</span> : null}
          </button>
        );
      })}
    </nav>
  );
}

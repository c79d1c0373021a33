import { layoutStore, useLayout } from "../../features/layout";
import { IconButton } from "../../features/widgets";
import { useSlots } from "./slots";

export function Panel() {
  const tab = useLayout((s) => s.panelTab);
  const maximized = useLayout((s) => s.panelMaximized);
  const bodies = useSlots((s) => s.panelBodies);
  const errors = useSlots((s) => s.unseenGitErrors);
  const clearOutput = useSlots((s) => s.actions.clearOutput);
  const layout = layoutStore.getState;
  const Body = bodies[tab];
  return (
    <div className="panel">
      <div className="panel-header">
        <div className="panel-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "terminal"} className={`panel-tab${tab === "terminal" ? " active" : ""}`}
            onClick={() => layout().showPanel("terminal")}>Terminal</button>
          <button type="button" role="tab" aria-selected={tab === "output"} className={`panel-tab${tab === "output" ? " active" : ""}`}
            onClick={() => layout().showPanel("output")}>
            Salida git/gh {tab !== "output" && errors > 0 ? <span className="badge-dot error">{errors}</span> : null}
          </button>
        </div>
        {tab === "output" ? <IconButton icon="clear-all" title="Limpiar salida" onClick={clearOutput} /> : null}
        <IconButton icon={maximized ? "chevron-down" : "chevron-up"} title={maximized ? "Restaurar tamaño" : "Maximizar panel"}
          onClick={() => layout().togglePanelMaximized()} />
        <IconButton icon="close" title="Ocultar panel (Ctrl+J)" onClick={() => layout().togglePanel()} />
      </div>
      <div className="panel-body">{Body ? <Body /> : null}</div>
    </div>
  );
}

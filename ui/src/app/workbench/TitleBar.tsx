import { projectLabel } from "../../base/path";
import { useLayout, layoutStore } from "../../features/layout";
import { openFolder, openProject, useProject } from "../../features/project";
import { Icon, IconButton, Kbd, Logo, openMenuBelow } from "../../features/widgets";
import { presetMenuItems, projectMenuItems } from "./menus";
import { useSlots } from "./slots";

export function TitleBar() {
  const root = useProject((s) => s.root);
  const recent = useProject((s) => s.recent);
  const actions = useSlots((s) => s.actions);
  const sidebarVisible = useLayout((s) => s.sidebarVisible);
  const panelVisible = useLayout((s) => s.panelVisible);
  const agentVisible = useLayout((s) => s.agentVisible);
  const focusChat = useLayout((s) => s.focusChat);
  const layout = layoutStore.getState;

  return (
    <header className="title-bar">
      <div className="title-left">
        <button type="button" className="title-brand" title={root ?? "Abrir carpeta"}
          onClick={(e) => openMenuBelow(e.currentTarget, projectMenuItems(root, recent, { folder: () => void openFolder(), project: (f) => void openProject(f) }))}>
          <Logo size={22} />
          <span className="title-brand-name">{projectLabel(root)}</span>
          <Icon name="chevron-down" />
        </button>
      </div>
      <button type="button" className="command-center" onClick={() => actions.openQuickInput("file")}>
        <Icon name="search" />
        <span className="command-center-text">Buscar archivos, comandos (&gt;), sesiones (#)</span>
        <Kbd keys="ctrl+p" />
      </button>
      <div className="title-right">
        <IconButton icon="layout" title="Presets de layout"
          onClick={(e) => openMenuBelow(e.currentTarget, presetMenuItems(focusChat, (p) => layout().applyPreset(p), () => layout().toggleFocusChat()))} />
        <IconButton icon={sidebarVisible ? "layout-sidebar-left" : "layout-sidebar-left-off"} title="Barra lateral (Ctrl+B)"
          active={sidebarVisible} onClick={() => layout().toggleSidebar()} />
        <IconButton icon={panelVisible ? "layout-panel" : "layout-panel-off"} title="Panel inferior (Ctrl+J)"
          active={panelVisible} onClick={() => layout().togglePanel()} />
        <IconButton icon={agentVisible ? "layout-sidebar-right" : "layout-sidebar-right-off"} title="Agente (Ctrl+Alt+B)"
          active={agentVisible} onClick={() => layout().toggleAgent()} />
      </div>
    </header>
  );
}

// The workbench frame: title bar, activity bar, side bar, centre (editor area and panel), agent panel
// and status bar, with the sashes between them.

import { useRef } from "react";

import { layoutStore, useLayout } from "../../features/layout";
import { useProject } from "../../features/project";
import { ActivityBar, SIDE_VIEW_TABLE } from "./ActivityBar";
import { Overlays } from "./Overlays";
import { Panel } from "./Panel";
import { Sash } from "./Sash";
import { NoProjectPage } from "./screens";
import { useSlots } from "./slots";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { useToastPlacement } from "./useToastPlacement";
import { WelcomePage } from "./WelcomePage";

function SideBar() {
  const view = useLayout((s) => s.activeView);
  const View = useSlots((s) => s.views[view]);
  const title = SIDE_VIEW_TABLE.find((v) => v.id === view)?.title ?? "";
  return (
    <aside className="side-bar" aria-label={title}>
      {View ? <View /> : <div className="side-bar-title">{title}</div>}
    </aside>
  );
}

export function Workbench() {
  const root = useProject((s) => s.root);
  const l = useLayout((s) => s);
  const EditorArea = useSlots((s) => s.editorArea);
  const AgentPanel = useSlots((s) => s.agentPanel);
  const start = useRef(0);
  const layout = layoutStore.getState;

  const agentGrows = l.focusChat || root === null;
  const frame = useRef<HTMLDivElement>(null);
  useToastPlacement(frame, l.agentVisible && AgentPanel !== undefined, agentGrows);
  return (
    <div className="workbench" ref={frame}>
      <TitleBar />
      <div className={`workbench-main${l.focusChat ? " focus-chat" : ""}`}>
        <ActivityBar />
        {l.sidebarVisible ? (
          <>
            <div className="side-bar-slot" style={{ width: l.sidebarWidth }}>
              <SideBar />
            </div>
            <Sash orientation="vertical" label="Barra lateral"
              onStart={() => (start.current = layout().sidebarWidth)}
              onMove={(d) => layout().setSidebarWidth(start.current + d)} />
          </>
        ) : null}
        {l.focusChat ? null : (
          <div className="center">
            {root === null ? (
              <NoProjectPage />
            ) : (
              <>
                {l.panelVisible && l.panelMaximized ? null : (
                  <div className="editor-area">{EditorArea ? <EditorArea /> : <WelcomePage />}</div>
                )}
                {l.panelVisible ? (
                  <>
                    {l.panelMaximized ? null : (
                      <Sash orientation="horizontal" label="Panel"
                        onStart={() => (start.current = layout().panelHeight)}
                        onMove={(d) => layout().setPanelHeight(start.current - d)}
                        onDoubleClick={() => layout().togglePanelMaximized()} />
                    )}
                    <div className="panel-slot" style={l.panelMaximized ? { flex: 1 } : { height: l.panelHeight }}>
                      <Panel />
                    </div>
                  </>
                ) : null}
              </>
            )}
          </div>
        )}
        {l.agentVisible && AgentPanel ? (
          <>
            {l.focusChat ? null : (
              <Sash orientation="vertical" label="Agente"
                onStart={() => (start.current = layout().agentWidth)}
                onMove={(d) => layout().setAgentWidth(start.current - d)}
                onDoubleClick={() => layout().applyPreset(layout().agentWidth > window.innerWidth / 2 ? "balanced" : "agent")} />
            )}
            <div className={`agent-slot${agentGrows ? " grow" : ""}`} style={agentGrows ? undefined : { width: l.agentWidth }}>
              <AgentPanel />
            </div>
          </>
        ) : null}
      </div>
      <StatusBar />
      <Overlays />
    </div>
  );
}

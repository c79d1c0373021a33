// The panel's "Terminal" tab: the active terminal's surface and, beside it, the list of terminals.
import { useEffect, useRef } from "react";
import { useStore } from "zustand";

import { Icon, IconButton, openMenuBelow, type MenuItem } from "../widgets";
import { shellOf, terminalTitle, type TerminalsApi } from "./terminalStore";

function Surface({ api, id }: { api: TerminalsApi; id: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const container = box.current;
    if (!container) return;
    const detach = api.attachTerminal(id, container);
    const frame = requestAnimationFrame(() => api.focusTerminal(id));
    return () => {
      cancelAnimationFrame(frame);
      detach();
    };
  }, [api, id]);
  return <div className="terminal-surface" ref={box} />;
}

// The menu's icon of a shell: codicons has one for PowerShell and one for every Unix shell.
const shellIcon = (id: string) => (id === "pwsh" ? "terminal-powershell" : "terminal-bash");

export function TerminalView({ api }: { api: TerminalsApi }) {
  const terminals = useStore(api.store, (s) => s.terminals);
  const activeId = useStore(api.store, (s) => s.activeId);
  const shells = useStore(api.store, (s) => s.shells);
  const defaultShell = useStore(api.store, (s) => s.defaultShell);

  useEffect(() => {
    let mounted = true;
    void api.startTerminals().then(() => {
      if (mounted && api.store.getState().terminals.length === 0) api.newTerminal({ show: false });
    });
    return () => {
      mounted = false;
    };
  }, [api]);

  const listedDefault = shells.find((s) => s.id === defaultShell) ?? null;
  const chooseShell = (button: Element) => {
    const items: MenuItem[] = shells.map((shell) => ({
      label: shell.name,
      icon: shell.id === listedDefault?.id ? "check" : shellIcon(shell.id),
      run: () => {
        api.setDefaultShell(shell.id);
        api.newTerminal({ shell: shell.id });
      },
    }));
    if (items.length > 0) openMenuBelow(button, items);
  };

  return (
    <div className="terminal-view">
      <div className="terminal-main">{activeId ? <Surface key={activeId} api={api} id={activeId} /> : null}</div>
      {terminals.length > 0 ? (
        <div className="terminal-list">
          <div className="terminal-list-actions">
            <IconButton icon="add" title={listedDefault ? `Nueva terminal (${listedDefault.name})` : "Nueva terminal"} onClick={() => api.newTerminal()} />
            <IconButton icon="chevron-down" title="Elegir shell predeterminado" onClick={(e) => chooseShell(e.currentTarget)} />
            <IconButton icon="clear-all" title="Limpiar" onClick={() => activeId && api.clearTerminal(activeId)} />
          </div>
          {terminals.map((t) => (
            <div key={t.id} className={`terminal-item${t.id === activeId ? " active" : ""}${t.exited ? " exited" : ""}`} title={t.cwd}
              role="button" tabIndex={0} onClick={() => api.setActiveTerminal(t.id)}
              onKeyDown={(e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); api.setActiveTerminal(t.id); } }}>
              <Icon name="terminal" />
              <span className="terminal-item-title" data-shell={shellOf(t.shell, shells)?.id ?? ""}>{terminalTitle(t, shells)}</span>
              <button type="button" className="terminal-kill" title="Cerrar terminal" aria-label="Cerrar terminal"
                onClick={(e) => { e.stopPropagation(); void api.closeTerminal(t.id); }}>
                <Icon name="trash" />
              </button>
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

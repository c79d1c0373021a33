import { useZoom, zoomStore } from "../../features/zoom";
import { Icon, openMenuBelow } from "../../features/widgets";
import { alertsMenuItems, type AlertPrefs } from "./menus";
import { STATUS_LEFT, STATUS_RIGHT, useSlots, type StatusSlot } from "./slots";

export function ZoomItem() {
  const level = useZoom((s) => s.level);
  if (level === 1) return null;
  return (
    <button type="button" className="status-item" title="Zoom de la interfaz (Ctrl+= / Ctrl+-). Clic para restablecer"
      onClick={() => zoomStore.getState().reset()}>
      <Icon name="zoom-in" />
      <span>{`${Math.round(level * 100)}%`}</span>
    </button>
  );
}

const BUILT_IN: Partial<Record<StatusSlot, () => React.JSX.Element | null>> = { zoom: ZoomItem };

function Side({ names, className }: { names: readonly StatusSlot[]; className: string }) {
  const provided = useSlots((s) => s.statusItems);
  return (
    <div className={className}>
      {names.map((name) => {
        const Item = provided[name] ?? BUILT_IN[name];
        return Item ? <Item key={name} /> : null;
      })}
    </div>
  );
}

export function StatusBar() {
  return (
    <footer className="status-bar">
      <Side names={STATUS_LEFT} className="status-side status-left" />
      <Side names={STATUS_RIGHT} className="status-side status-right" />
    </footer>
  );
}

export interface AttentionSource {
  useAlerting(): boolean;
  usePrefs(): AlertPrefs;
  setSound(flag: boolean): void;
  setDesktop(flag: boolean): void;
  play(): void;
}

// The alerts item over the attention feature's preferences.
export function makeAlertsItem(attention: AttentionSource) {
  return function AlertsItem() {
    const alerting = attention.useAlerting();
    const prefs = attention.usePrefs();
    return (
      <button type="button" className={`status-item${alerting ? " attention" : ""}`}
        title={alerting ? "El agente espera tu respuesta" : "Avisos cuando el agente espera"}
        onClick={(e) => openMenuBelow(e.currentTarget, alertsMenuItems(prefs, {
          toggleSound: () => attention.setSound(!prefs.sound),
          toggleDesktop: () => attention.setDesktop(!prefs.desktop),
          play: attention.play,
        }))}>
        <Icon name={alerting ? "bell-dot" : prefs.sound ? "bell" : "bell-slash"} />
      </button>
    );
  };
}

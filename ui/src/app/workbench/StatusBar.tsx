import { useState } from "react";

import { SETTINGS } from "../../base/storageKeys";
import { loadSetting, saveSetting } from "../../bridge";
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
  play(): void;
}

// The alerts item over the stored preferences, for the attention feature to provide as "alerts".
export function makeAlertsItem(attention: AttentionSource) {
  return function AlertsItem() {
    const alerting = attention.useAlerting();
    const [prefs, setPrefs] = useState<AlertPrefs>(() => ({ ...SETTINGS.attentionPrefs.fallback, ...loadSetting<Partial<AlertPrefs>>(SETTINGS.attentionPrefs.name, {}) }));
    const store = (next: AlertPrefs) => {
      setPrefs(next);
      saveSetting(SETTINGS.attentionPrefs.name, next);
    };
    return (
      <button type="button" className={`status-item${alerting ? " attention" : ""}`}
        title={alerting ? "El agente espera tu respuesta" : "Avisos cuando el agente espera"}
        onClick={(e) => openMenuBelow(e.currentTarget, alertsMenuItems(prefs, {
          toggleSound: () => store({ ...prefs, sound: !prefs.sound }),
          toggleDesktop: () => store({ ...prefs, desktop: !prefs.desktop }),
          play: attention.play,
        }))}>
        <Icon name={alerting ? "bell-dot" : prefs.sound ? "bell" : "bell-slash"} />
      </button>
    );
  };
}

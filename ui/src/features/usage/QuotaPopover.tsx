// The popover of the quota item: one bar per window, the last failure, a note and actions.

import { useLayoutEffect, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { formatPercent } from "../../base/format";
import { quotaPlacement } from "../../base/placement";
import { Icon } from "../widgets";
import { barValue, rowTone, type Quota } from "../../common/usage/quota";

export interface QuotaAction {
  label: string;
  icon: string;
  // An action that reads the figures again keeps the popover open, spinning until they are in: closing
  // first would hide the very answer the user asked for.
  stays?: boolean;
  run(): void | Promise<unknown>;
}

export interface QuotaPopoverProps {
  anchor: HTMLElement;
  quota: Quota;
  actions: QuotaAction[];
  onClose(): void;
}

export function QuotaPopover({ anchor, quota, actions, onClose }: QuotaPopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);

  const press = (action: QuotaAction) => {
    if (!action.stays) {
      onClose();
      void action.run();
      return;
    }
    setRunning(action.label);
    // The reads never fail: a failed read is kept in the store, and the popover shows it.
    void Promise.resolve(action.run()).finally(() => { if (shown.current) setRunning(null); });
  };

  useLayoutEffect(() => {
    const popover = box.current;
    if (!popover) return;
    const size = { width: popover.offsetWidth, height: popover.offsetHeight };
    setPlace(quotaPlacement(anchor.getBoundingClientRect(), size, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor, quota.rows, quota.error]);

  useEffect(() => {
    const press = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!box.current?.contains(target) && !anchor.contains(target)) onClose();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      onClose();
      anchor.focus();
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("keydown", key);
    window.addEventListener("resize", onClose);
    window.addEventListener("blur", onClose);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("keydown", key);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("blur", onClose);
    };
  }, [anchor, onClose]);

  const style = place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: "hidden" as const };
  return createPortal(
    <div ref={box} className="quota-popover" role="dialog" aria-label={quota.title} style={style}>
      <div className="quota-popover-head">
        <div className="quota-popover-eyebrow">CUOTA UTILIZADA</div>
        <div className="quota-popover-title">{quota.title}</div>
        {quota.badge ? <span className="quota-popover-badge">{quota.badge}</span> : null}
      </div>
      {quota.rows.map((row) => (
        <div key={row.label} className={`quota-popover-row ${rowTone(row.ratio)}`}>
          <div className="quota-popover-line">
            <span className="quota-popover-label">{row.label}</span>
            <span className="quota-popover-percent">{formatPercent(row.ratio)}</span>
          </div>
          <div className="quota-popover-track" role="progressbar" aria-label={row.label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={barValue(row.ratio)}>
            <div className="quota-popover-fill" style={{ width: `${Math.min(100, Math.max(0, row.ratio * 100))}%` }} />
          </div>
          {row.detail ? <div className="quota-popover-detail">{row.detail}</div> : null}
        </div>
      ))}
      {quota.error ? (
        <div className="quota-popover-error">
          <Icon name="warning" /> Última lectura fallida: {quota.error}
        </div>
      ) : null}
      <div className="quota-popover-foot">
        <div className="quota-popover-note">{quota.note}</div>
        <div className="quota-popover-actions">
          {actions.map((action) => (
            <button key={action.label} type="button" className="button" disabled={running === action.label} onClick={() => press(action)}>
              <Icon name={action.icon} spin={running === action.label} /> {action.label}
            </button>
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}

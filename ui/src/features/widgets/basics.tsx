// Small display widgets: icon, icon button, spinner, key label, empty state, collapsible section.

import type { CSSProperties, MouseEvent, ReactNode } from "react";

import { keyLabel } from "../../base/keys";
import { countText, plural } from "../../base/plural";

export function Icon({ name, spin, title, className }: { name: string; spin?: boolean; title?: string; className?: string }) {
  const classes = ["codicon", `codicon-${name}`, spin ? "codicon-modifier-spin" : "", className ?? ""].filter(Boolean).join(" ");
  return title ? <i className={classes} title={title} role="img" aria-label={title} /> : <i className={classes} aria-hidden="true" />;
}

export interface IconButtonProps {
  icon: string;
  title: string;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  active?: boolean;
  disabled?: boolean;
  badge?: string | number | null;
  spin?: boolean;
  className?: string;
}

export function IconButton({ icon, title, onClick, active, disabled, badge, spin, className }: IconButtonProps) {
  const classes = ["icon-button", active ? "active" : "", className ?? ""].filter(Boolean).join(" ");
  const showBadge = badge !== undefined && badge !== null && badge !== "" && badge !== 0;
  return (
    <button type="button" className={classes} title={title} aria-label={title} onClick={onClick} disabled={disabled}>
      <Icon name={icon} spin={spin} />
      {showBadge ? <span className="icon-badge">{badge}</span> : null}
    </button>
  );
}

export function Spinner({ size = 14 }: { size?: number }) {
  const style: CSSProperties = { width: size, height: size };
  return <span className="spinner" style={style} role="progressbar" aria-busy="true" />;
}

/** A key text ("ctrl+shift+p") shown as its label, so every key on screen reads one way. */
export function Kbd({ keys }: { keys: string }) {
  return <kbd className="kbd">{keyLabel(keys)}</kbd>;
}

export function EmptyState({ icon, title, body, action }: { icon: string; title: string; body?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty-state">
      <Icon name={icon} />
      <div className="empty-state-title">{title}</div>
      {body ? <div className="empty-state-body">{body}</div> : null}
      {action ? <div className="empty-state-action">{action}</div> : null}
    </div>
  );
}

export interface PaneSectionProps {
  title: string;
  open: boolean;
  onToggle: () => void;
  grow?: boolean;
  count?: number;
  added?: number;
  removed?: number;
  actions?: ReactNode;
  children?: ReactNode;
}

export function PaneSection({ title, open, onToggle, grow, count, added, removed, actions, children }: PaneSectionProps) {
  const classes = ["pane-section", open ? "open" : "", open && grow ? "grow" : ""].filter(Boolean).join(" ");
  const stats = added !== undefined || removed !== undefined;
  return (
    <section className={classes}>
      <div className="pane-section-header" role="button" tabIndex={0} aria-expanded={open} onClick={onToggle}
        onKeyDown={(e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); onToggle(); } }}>
        <Icon name={open ? "chevron-down" : "chevron-right"} />
        <span className="pane-section-title">{title}</span>
        {stats ? (
          <span className="line-stats" title={`${countText(added ?? 0, "línea agregada", "líneas agregadas")}, ${removed ?? 0} ${plural(removed ?? 0, "eliminada", "eliminadas")}`}>
            <span className="added">+{added ?? 0}</span> <span className="removed">−{removed ?? 0}</span>
          </span>
        ) : null}
        {count !== undefined && count > 0 ? <span className="pane-section-count">{count}</span> : null}
        {actions ? <span className="pane-section-actions" onClick={(e) => e.stopPropagation()}>{actions}</span> : null}
      </div>
      {open ? <div className="pane-section-body">{children}</div> : null}
    </section>
  );
}

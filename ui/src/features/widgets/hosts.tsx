// The overlays the frame mounts once: toast stack, dialog, context menu and image viewer.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { menuPlacement } from "../../base/placement";
import { Icon, Kbd, Spinner } from "./basics";
import { moveMenuFocus } from "./overlayStores";
import { dialogs, images, menus, toasts } from "./instance";

const TOAST_ICONS = { info: "info", success: "pass-filled", warning: "warning", error: "error" } as const;

export function ToastStack() {
  const list = useStore(toasts.store, (s) => s.toasts);
  if (list.length === 0) return null;
  return (
    <div className="toasts" role="status" aria-live="polite">
      {list.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.kind}`}>
          <span className="toast-icon">{toast.kind === "progress" ? <Spinner size={13} /> : <Icon name={TOAST_ICONS[toast.kind]} />}</span>
          <div className="toast-body">
            <div className="toast-title">{toast.title}</div>
            {toast.detail ? <div className="toast-detail">{toast.detail}</div> : null}
            {toast.actions?.length ? (
              <div className="toast-actions">
                {toast.actions.map((action) => (
                  <button key={action.label} type="button" className={`small-button${action.primary ? " primary" : ""}`}
                    onClick={() => { toasts.dismissToast(toast.id); action.run(); }}>{action.label}</button>
                ))}
              </div>
            ) : null}
          </div>
          <button type="button" className="toast-close" title="Cerrar" aria-label="Cerrar" onClick={() => toasts.dismissToast(toast.id)}>
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}

export function DialogHost() {
  const request = useStore(dialogs.store, (s) => s.request);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!request) return;
    const frame = requestAnimationFrame(() => {
      const buttons = box.current?.querySelectorAll<HTMLButtonElement>(".dialog-buttons button");
      const target = box.current?.querySelector<HTMLButtonElement>(".primary-choice") ?? buttons?.[buttons.length - 1];
      target?.focus();
    });
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      event.preventDefault();
      dialogs.answerDialog(undefined);
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [request]);
  if (!request) return null;
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) dialogs.answerDialog(undefined); }}>
      <div ref={box} className="dialog" role="dialog" aria-modal="true" aria-label={request.title}>
        <div className="dialog-head">
          {request.icon ? <Icon name={request.icon} className="dialog-icon" /> : null}
          <div className="dialog-title">{request.title}</div>
        </div>
        {request.message ? <div className="dialog-message">{request.message}</div> : null}
        <div className="dialog-buttons">
          {request.buttons.map((b) => (
            <button key={b.id} type="button"
              className={["dialog-button", b.primary ? "primary" : "", b.danger ? "danger" : "", b.primary || b.danger ? "primary-choice" : ""].filter(Boolean).join(" ")}
              onClick={() => dialogs.answerDialog(b.id)}>{b.label}</button>
          ))}
        </div>
      </div>
    </div>
  );
}

export function ContextMenuHost() {
  const menu = useStore(menus.store, (s) => s.menu);
  const box = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState(-1);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    setFocused(-1);
    if (!menu || !box.current) return setPlace(null);
    setPlace(menuPlacement(menu.x, menu.y, { width: box.current.offsetWidth, height: box.current.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const close = () => menus.closeMenu();
    const press = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) close();
    };
    window.addEventListener("mousedown", press, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("mousedown", press, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") menus.closeMenu();
      else if (event.key === "ArrowDown" || event.key === "ArrowUp") setFocused((f) => moveMenuFocus(menu.items, f, event.key === "ArrowDown" ? 1 : -1));
      else if (event.key === "Enter") {
        const item = menu.items[focused];
        if (item && !item.separator && !item.disabled) {
          menus.closeMenu();
          item.run();
        }
      } else return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [menu, focused]);

  if (!menu) return null;
  return (
    <div ref={box} className="context-menu" role="menu"
      style={place ? { left: place.left, top: place.top } : { left: menu.x, top: menu.y, visibility: "hidden" }}
      onContextMenu={(e) => e.preventDefault()}>
      {menu.items.map((item, i) =>
        item.separator ? (
          <div key={i} className="context-menu-separator" role="separator" />
        ) : (
          <div key={i} role="menuitem" aria-disabled={item.disabled || undefined}
            className={["context-menu-item", item.danger ? "danger" : "", item.disabled ? "disabled" : "", i === focused ? "focused" : ""].filter(Boolean).join(" ")}
            onMouseEnter={() => { if (!item.disabled) setFocused(i); }}
            onClick={() => { if (item.disabled) return; menus.closeMenu(); item.run(); }}>
            <span className="context-menu-icon">{item.icon ? <Icon name={item.icon} /> : null}</span>
            <span className="context-menu-label">{item.label}</span>
            {item.keys ? <Kbd keys={item.keys} /> : null}
          </div>
        ),
      )}
    </div>
  );
}

export function ImageViewer() {
  const image = useStore(images.store, (s) => s.image);
  useEffect(() => {
    if (!image) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      images.closeImage();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [image]);
  if (!image) return null;
  return (
    <div className="lightbox-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) images.closeImage(); }}>
      <img src={image.url} alt={image.alt} />
      <button type="button" className="lightbox-close" title="Cerrar (Esc)" aria-label="Cerrar (Esc)" onClick={() => images.closeImage()}>
        <Icon name="close" />
      </button>
    </div>
  );
}

// Choosing widgets: select, time picker, stepper, segmented choice and switch.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { popupPlacement, triggerGone } from "../../base/placement";
import { Icon } from "./basics";

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
  icon?: string;
  description?: string;
}

// Keeps a popup placed under its trigger on scroll (outside it) and resize, once per frame; closes it
// when the trigger leaves the window or on a press outside both.
function usePopup(open: boolean, close: () => void) {
  const trigger = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number; minWidth: number } | null>(null);

  const measure = useCallback(() => {
    const t = trigger.current?.getBoundingClientRect();
    const p = popup.current;
    if (!t || !p) return;
    const win = { width: window.innerWidth, height: window.innerHeight };
    if (triggerGone(t, win)) return close();
    setPlace(popupPlacement(t, { width: p.offsetWidth, height: p.offsetHeight }, win));
  }, [close]);

  useLayoutEffect(() => {
    if (open) measure();
    else setPlace(null);
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    let frame = 0;
    const again = (event?: Event) => {
      if (event?.type === "scroll" && popup.current?.contains(event.target as Node)) return;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    };
    const press = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!trigger.current?.contains(target) && !popup.current?.contains(target)) close();
    };
    window.addEventListener("scroll", again, true);
    window.addEventListener("resize", again);
    window.addEventListener("pointerdown", press, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("scroll", again, true);
      window.removeEventListener("resize", again);
      window.removeEventListener("pointerdown", press, true);
    };
  }, [open, measure, close]);

  return { trigger, popup, place };
}

export interface SelectProps<V extends string> {
  value: V | null;
  options: SelectOption<V>[];
  onChange: (value: V) => void;
  placeholder?: string;
  icon?: string;
  disabled?: boolean;
  title?: string;
}

export function Select<V extends string>({ value, options, onChange, placeholder = "Elegí…", icon, disabled, title }: SelectProps<V>) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const close = useCallback(() => setOpen(false), []);
  const { trigger, popup, place } = usePopup(open, close);
  const chosen = options.find((o) => o.value === value);
  const chosenIndex = Math.max(0, options.findIndex((o) => o.value === value));

  const openMenu = () => {
    setActive(chosenIndex);
    setOpen(true);
  };
  const choose = (option: SelectOption<V>) => {
    setOpen(false);
    onChange(option.value);
    trigger.current?.focus();
  };
  useEffect(() => {
    if (open) popup.current?.querySelector(".select-option.selected")?.scrollIntoView?.({ block: "center" });
  }, [open, popup]);

  const onKey = (event: KeyboardEvent) => {
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(event.key)) {
        event.preventDefault();
        openMenu();
      }
      return;
    }
    if (event.key === "ArrowDown") setActive((a) => Math.min(options.length - 1, a + 1));
    else if (event.key === "ArrowUp") setActive((a) => Math.max(0, a - 1));
    else if (event.key === "Enter" || event.key === " ") {
      const option = options[active];
      if (option) choose(option);
    } else if (event.key === "Escape" || event.key === "Tab") {
      setOpen(false);
      if (event.key === "Escape") {
        event.stopPropagation();
      }
      return;
    } else return;
    event.preventDefault();
  };

  return (
    <>
      <button type="button" ref={trigger} className={`select-trigger${open ? " open" : ""}`} disabled={disabled} title={title}
        aria-haspopup="listbox" aria-expanded={open} onClick={() => (open ? setOpen(false) : openMenu())} onKeyDown={onKey}>
        {chosen?.icon || icon ? <Icon name={chosen?.icon ?? icon!} /> : null}
        <span className="select-label">{chosen ? chosen.label : placeholder}</span>
        <Icon name="chevron-down" />
      </button>
      {open
        ? createPortal(
            <div ref={popup} className="select-menu" role="listbox"
              style={place ? { left: place.left, top: place.top, minWidth: place.minWidth } : { visibility: "hidden", left: 0, top: 0 }}>
              {options.map((option, i) => (
                <div key={option.value} role="option" aria-selected={option.value === value}
                  className={`select-option${i === active ? " active" : ""}${option.value === value ? " selected" : ""}`}
                  onMouseEnter={() => setActive(i)} onClick={() => choose(option)}>
                  <span className="select-check">{option.value === value ? <Icon name="check" /> : null}</span>
                  {option.icon ? <Icon name={option.icon} /> : null}
                  <span className="select-option-label">{option.label}</span>
                  {option.description ? <span className="select-option-description">{option.description}</span> : null}
                </div>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

const two = (n: number) => String(n).padStart(2, "0");

// 0 to 55 in steps of 5, plus the current minute in its place when it is not one of them.
export function minuteOptions(current: number): number[] {
  const steps = Array.from({ length: 12 }, (_, i) => i * 5);
  return steps.includes(current) || !Number.isInteger(current) || current < 0 || current > 59 ? steps : [...steps, current].sort((a, b) => a - b);
}

export function parseTime(value: string): { hour: number; minute: number } {
  const match = /^(\d{1,2}):(\d{1,2})$/.exec(value.trim());
  const hour = match ? Math.min(23, Number(match[1])) : 0;
  const minute = match ? Math.min(59, Number(match[2])) : 0;
  return { hour, minute };
}

export function TimePicker({ value, onChange, disabled }: { value: string; onChange: (value: string) => void; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const { trigger, popup, place } = usePopup(open, close);
  const { hour, minute } = parseTime(value);
  const [pickedHour, setPickedHour] = useState(hour);
  useEffect(() => {
    if (open) setPickedHour(hour);
  }, [open, hour]);
  return (
    <>
      <button type="button" ref={trigger} className={`select-trigger time-trigger${open ? " open" : ""}`} disabled={disabled}
        onClick={() => setOpen(!open)} onKeyDown={(e) => { if (e.key === "Escape") setOpen(false); }}>
        <Icon name="clock" />
        <span className="select-label">{`${two(hour)}:${two(minute)}`}</span>
      </button>
      {open
        ? createPortal(
            <div ref={popup} className="select-menu time-menu"
              style={place ? { left: place.left, top: place.top, minWidth: place.minWidth } : { visibility: "hidden", left: 0, top: 0 }}>
              <div className="time-column">
                <div className="time-column-title">Hora</div>
                {Array.from({ length: 24 }, (_, h) => (
                  <div key={h} className={`select-option${h === pickedHour ? " selected" : ""}`} onClick={() => setPickedHour(h)}>{two(h)}</div>
                ))}
              </div>
              <div className="time-column">
                <div className="time-column-title">Min</div>
                {minuteOptions(minute).map((m) => (
                  <div key={m} className={`select-option${m === minute ? " selected" : ""}`}
                    onClick={() => { setOpen(false); onChange(`${two(pickedHour)}:${two(m)}`); }}>{two(m)}</div>
                ))}
              </div>
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

// Every non-digit dropped, the rest parsed and clamped; null when nothing is left.
export function parseStepperText(text: string, min: number, max: number): number | null {
  const digits = text.replace(/\D+/g, "");
  if (digits === "") return null;
  return Math.min(max, Math.max(min, Number(digits)));
}

export function Stepper({ value, min, max, onChange, suffix }: { value: number; min: number; max: number; onChange: (value: number) => void; suffix?: string }) {
  return (
    <span className="stepper">
      <button type="button" title="Menos" aria-label="Menos" disabled={value <= min} onClick={() => onChange(Math.max(min, value - 1))}>
        <Icon name="remove" />
      </button>
      <input inputMode="numeric" value={String(value)} onChange={(e) => {
        const next = parseStepperText(e.target.value, min, max);
        if (next !== null) onChange(next);
      }} />
      <button type="button" title="Más" aria-label="Más" disabled={value >= max} onClick={() => onChange(Math.min(max, value + 1))}>
        <Icon name="add" />
      </button>
      {suffix ? <span className="stepper-suffix">{suffix}</span> : null}
    </span>
  );
}

export interface SegmentOption<V extends string> {
  value: V;
  label: string;
  icon?: string;
}

export function Segmented<V extends string>({ value, options, onChange, iconsOnly }: { value: V; options: SegmentOption<V>[]; onChange: (value: V) => void; iconsOnly?: boolean }) {
  return (
    <div className="segmented" role="radiogroup">
      {options.map((o) => (
        <button key={o.value} type="button" role="radio" aria-checked={o.value === value} className={o.value === value ? "active" : undefined}
          title={iconsOnly ? o.label : undefined} aria-label={iconsOnly ? o.label : undefined} onClick={() => onChange(o.value)}>
          {o.icon ? <Icon name={o.icon} /> : null}
          {iconsOnly ? null : <span>{o.label}</span>}
        </button>
      ))}
    </div>
  );
}

export function Toggle({ on, onChange, label, disabled }: { on: boolean; onChange: (on: boolean) => void; label?: ReactNode; disabled?: boolean }) {
  return (
    <button type="button" role="switch" aria-checked={on} className={`toggle${on ? " on" : ""}`} disabled={disabled} onClick={() => onChange(!on)}>
      <span className="toggle-track"><span className="toggle-knob" /></span>
      {label ? <span className="toggle-label">{label}</span> : null}
    </button>
  );
}

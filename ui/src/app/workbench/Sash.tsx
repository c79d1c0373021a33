// A drag handle between regions: reports the distance from where the press started.

import { useRef, useState, type PointerEvent } from "react";

export interface SashProps {
  orientation: "vertical" | "horizontal";
  onStart: () => void;
  onMove: (distance: number) => void;
  onDoubleClick?: () => void;
  label?: string;
}

export function Sash({ orientation, onStart, onMove, onDoubleClick, label }: SashProps) {
  const start = useRef<number | null>(null);
  const [active, setActive] = useState(false);
  const bodyClass = orientation === "vertical" ? "resizing-x" : "resizing-y";
  const position = (e: PointerEvent) => (orientation === "vertical" ? e.clientX : e.clientY);
  const end = () => {
    start.current = null;
    setActive(false);
    document.body.classList.remove(bodyClass);
  };
  return (
    <div
      className={`sash ${orientation}${active ? " active" : ""}`}
      role="separator"
      aria-orientation={orientation}
      aria-label={label}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        start.current = position(e);
        e.currentTarget.setPointerCapture(e.pointerId);
        setActive(true);
        document.body.classList.add(bodyClass);
        onStart();
      }}
      onPointerMove={(e) => {
        if (start.current !== null) onMove(position(e) - start.current);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={onDoubleClick}
    />
  );
}

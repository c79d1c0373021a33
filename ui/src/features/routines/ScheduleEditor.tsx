// The "Cuándo" field: every N hours, every day or chosen weekdays, at a time.

import type { Schedule } from "../../bridge/routines";
import { Segmented, Stepper, TimePicker } from "../widgets";
import { hoursSuffix, switchScheduleKind, toggleDay, WEEKDAYS } from "../../common/routines/routineLogic";

const KINDS: { value: Schedule["kind"]; label: string }[] = [
  { value: "interval", label: "Cada N horas" },
  { value: "daily", label: "Todos los días" },
  { value: "weekly", label: "Días de la semana" },
];

export function ScheduleEditor({ value, onChange }: { value: Schedule; onChange: (schedule: Schedule) => void }) {
  return (
    <div className="routine-schedule">
      <Segmented value={value.kind} options={KINDS} onChange={(kind) => onChange(switchScheduleKind(value, kind))} />
      {value.kind === "interval" ? (
        <Stepper value={value.hours} min={1} max={168} suffix={hoursSuffix(value.hours)} onChange={(hours) => onChange({ ...value, hours })} />
      ) : (
        <span className="routine-time">
          <span>a las</span>
          <TimePicker value={value.time} onChange={(time) => onChange({ ...value, time })} />
        </span>
      )}
      {value.kind === "weekly" ? (
        <div className="routine-days">
          {WEEKDAYS.map((name, day) => (
            <button key={name} type="button" className={`routine-day${value.days.includes(day) ? " on" : ""}`} aria-pressed={value.days.includes(day)}
              onClick={() => onChange({ ...value, days: toggleDay(value.days, day) })}>{name}</button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// Numbers and times as the interface writes them, in the "es-AR" locale.

const LOCALE = "es-AR";

// Exact, with the locale's grouping: "5.000".
export const formatInteger = (value: number): string => value.toLocaleString(LOCALE);

export function formatCount(value: number): string {
  if (value >= 1_000_000) return `${(value / 1_000_000).toLocaleString(LOCALE, { maximumFractionDigits: 1 })} M`;
  if (value >= 10_000) return `${Math.round(value / 1000).toLocaleString(LOCALE)} k`;
  return value.toLocaleString(LOCALE);
}

const fixed = (value: number, digits: number) => value.toLocaleString(LOCALE, { minimumFractionDigits: digits, maximumFractionDigits: digits });

// Two decimals unless a caller needs more (a single reply's cost): "US$ 4,50", "US$ 0,0300".
export function formatDollars(value: number, digits = 2): string {
  return `US$ ${fixed(value, digits)}`;
}

// Milliseconds as seconds with one decimal: "15,6 s".
export const formatSeconds = (ms: number): string => `${fixed(ms / 1000, 1)} s`;

export function formatPercent(ratio: number): string {
  return `${Math.round(ratio * 100)} %`;
}

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;
const MONTH = 30 * DAY;
const YEAR = 365 * DAY;

const secondsSince = (time: number, now: number) => Math.max(0, Math.floor((now - time) / 1000));

export function relativeTime(time: number, now = Date.now()): string {
  const s = secondsSince(time, now);
  if (s < 45) return "recién";
  if (s < HOUR) return `hace ${Math.max(1, Math.round(s / MINUTE))} min`;
  if (s < DAY) return `hace ${Math.round(s / HOUR)} h`;
  if (s < MONTH) {
    const d = Math.round(s / DAY);
    return d === 1 ? "ayer" : `hace ${d} días`;
  }
  if (s < YEAR) {
    const n = Math.round(s / MONTH);
    return n === 1 ? "hace un mes" : `hace ${n} meses`;
  }
  const n = Math.round(s / YEAR);
  return n === 1 ? "hace un año" : `hace ${n} años`;
}

export function shortAge(time: number, now = Date.now()): string {
  const s = secondsSince(time, now);
  if (s < MINUTE) return "ahora";
  if (s < HOUR) return `${Math.floor(s / MINUTE)}m`;
  if (s < DAY) return `${Math.floor(s / HOUR)}h`;
  if (s < MONTH) return `${Math.floor(s / DAY)}d`;
  if (s < YEAR) return `${Math.floor(s / MONTH)}mes`;
  return `${Math.floor(s / YEAR)}a`;
}

// One formatter for every call: Date#toLocaleString builds the locale's formatter anew each time, which
// costs a list of hundreds of dates far more than the formatting does.
let longDateFormat: Intl.DateTimeFormat | undefined;

export function longDate(time: number): string {
  longDateFormat ??= new Intl.DateTimeFormat(LOCALE, {
    day: "2-digit",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  return longDateFormat.format(new Date(time));
}

const twoDigitClock = (date: Date) => date.toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit", hour12: false });

export function clockTime(time: number, now = Date.now()): string {
  const date = new Date(time);
  const clock = twoDigitClock(date);
  if (date.toDateString() === new Date(now).toDateString()) return clock;
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(date.getDate())}/${two(date.getMonth() + 1)} ${clock}`;
}

// When a usage window renews: "a las 14:05" today, else "el mié 3/6, 14:05".
export function renewalTime(time: number, now = Date.now()): string {
  const date = new Date(time);
  const clock = twoDigitClock(date);
  if (date.toDateString() === new Date(now).toDateString()) return `a las ${clock}`;
  const weekday = date.toLocaleDateString(LOCALE, { weekday: "short" }).replace(".", "");
  return `el ${weekday} ${date.getDate()}/${date.getMonth() + 1}, ${clock}`;
}

// A usage window named by its length in seconds.
export function windowLabel(seconds: number): string {
  const hours = Math.round(seconds / 3600);
  if (hours === 168) return "Semana";
  if (hours < 48) return `Ventana de ${hours} h`;
  return `Ventana de ${Math.round(seconds / 86400)} días`;
}

/** A name in «», or in “” when it holds «» itself, so quotes never nest alike. */
export function quoted(name: string): string {
  return /[«»]/.test(name) ? `“${name}”` : `«${name}»`;
}

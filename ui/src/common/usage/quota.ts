// What the quota item and its popover show, worked out from the usage records.

import { clockTime, formatDollars, formatPercent, renewalTime, windowLabel } from "../../base/format";
import type { AccountUsage, GoUsage, ProviderSpend } from "../../bridge/accounts";

export interface GoLimits {
  fiveHours: number;
  week: number;
  month: number;
}

export type GoWindowId = keyof GoLimits;

export const GO_WINDOWS: ReadonlyArray<{ id: GoWindowId; label: string; seconds: number }> = Object.freeze([
  { id: "fiveHours", label: "Últimas 5 h", seconds: 18_000 },
  { id: "week", label: "Últimos 7 días", seconds: 604_800 },
  { id: "month", label: "Últimos 30 días", seconds: 2_592_000 },
]);

export const FIVE_HOURS_MS = 18_000_000;

export type Tone = "error" | "warn" | "normal";

export interface QuotaRow {
  label: string;
  ratio: number;
  detail: string | null;
}

export interface Quota {
  title: string;
  badge: string | null;
  rows: QuotaRow[];
  note: string;
  error: string | null;
  // The item's extra class; "" for none.
  tone: "" | "warn" | "error";
  label: string;
  tooltip: string;
}

export const rowTone = (ratio: number): Tone => (ratio >= 1 ? "error" : ratio >= 0.8 ? "warn" : "normal");

/** The bar's value: the ratio as a percentage, rounded and kept within 0-100. */
export const barValue = (ratio: number) => Math.min(100, Math.max(0, Math.round(ratio * 100)));

export interface GoSource {
  go: GoUsage | null;
  goError: string | null;
  usage: ProviderSpend | null;
  error: string | null;
  limits: GoLimits;
}

export function goQuota(s: GoSource, now = Date.now()): Quota {
  let rows: QuotaRow[] = [];
  let note: string;
  let error = s.goError ?? s.error;
  let badge: string | null = null;
  let description = "";
  if (s.go) {
    const go = s.go;
    rows = GO_WINDOWS.map((w) => {
      const found = go.windows.find((x) => x.windowSeconds === w.seconds);
      const ratio = found ? found.usedPercent / 100 : 0;
      const cap = s.limits[w.id];
      const renews = found?.resetsAt != null ? ` · Se renueva ${renewalTime(found.resetsAt, now)}` : "";
      return { label: w.label, ratio, detail: `${formatDollars(ratio * cap)} de ${formatDollars(cap)}${renews}` };
    });
    note = `Cuota real de OpenCode Go (montos según tus topes) · medida a las ${clockTime(go.measuredAt, now)}`;
    error = s.goError;
    description = "Cuota real de OpenCode Go";
  } else if (s.usage) {
    const spend = s.usage;
    rows = GO_WINDOWS.map((w) => {
      const cap = s.limits[w.id];
      const spent = spend[w.id];
      const frees = w.id === "fiveHours" && spend.oldestFiveHours != null
        ? ` · Se libera desde las ${clockTime(spend.oldestFiveHours + FIVE_HOURS_MS, now)}` : "";
      return { label: w.label, ratio: cap > 0 ? spent / cap : 0, detail: `${formatDollars(spent)} de ${formatDollars(cap)}${frees}` };
    });
    note = `Según el historial local · medida a las ${clockTime(spend.measuredAt, now)}`;
    badge = "Estimado";
    description = "Cuota de OpenCode Go, estimada con el historial local";
  } else {
    note = "Todavía no hay datos de cuota de OpenCode Go. Podés actualizar o revisar tus cuentas de IA.";
  }
  const top = rows.reduce<QuotaRow | null>((best, row) => (best === null || row.ratio > best.ratio ? row : best), null);
  const tone = top && top.ratio >= 1 ? "error" : error || (top && top.ratio >= 0.8) ? "warn" : "";
  return {
    title: "OpenCode Go",
    badge,
    rows,
    note,
    error,
    tone,
    label: top ? `Go ${formatPercent(top.ratio)}` : "Cuota Go",
    tooltip: top ? `${description}: ${formatPercent(top.ratio)} en ${top.label.toLowerCase()}` : "Ver cuota de OpenCode Go",
  };
}

export interface ChatGptSource {
  chatgpt: AccountUsage | null;
  chatgptError: string | null;
}

export function chatGptQuota(s: ChatGptSource, now = Date.now()): Quota {
  const record = s.chatgpt;
  if (!record) {
    return {
      title: "ChatGPT",
      badge: null,
      rows: [],
      note: s.chatgptError ? "No se pudo obtener la cuota. Podés reintentar o revisar tu cuenta." : "Consultando la cuota de tu cuenta…",
      error: s.chatgptError,
      tone: s.chatgptError ? "warn" : "",
      label: "Cuota ChatGPT",
      tooltip: "Ver cuota de ChatGPT",
    };
  }
  const most = record.windows.reduce((m, w) => Math.max(m, w.usedPercent), 0);
  const measured = clockTime(record.measuredAt, now);
  const plan = record.plan ? ` ${record.plan.charAt(0).toUpperCase()}${record.plan.slice(1)}` : "";
  const windows = record.windows.map((w) => `${windowLabel(w.windowSeconds).toLowerCase()} ${formatPercent(w.usedPercent / 100)}`).join(" · ");
  return {
    title: "ChatGPT",
    badge: record.plan || null,
    rows: record.windows.map((w) => ({
      label: windowLabel(w.windowSeconds),
      ratio: w.usedPercent / 100,
      detail: w.resetsAt != null ? `Se renueva ${renewalTime(w.resetsAt, now)}` : null,
    })),
    note: `Cuota real compartida con Codex · medida a las ${measured}${record.limitReached ? " · Límite alcanzado" : ""}`,
    error: s.chatgptError,
    tone: record.limitReached || most >= 100 ? "error" : most >= 80 ? "warn" : "",
    label: `ChatGPT ${formatPercent(most / 100)}`,
    tooltip: `Cuota de tu plan${plan} de ChatGPT, compartida con Codex: ${windows}. Medida a las ${measured}`,
  };
}

export const LIMITS_INVALID = "Tres montos mayores a cero, por ejemplo: 12, 30, 60";

/** The three caps of the caps dialog's text, or null unless it holds exactly three numbers above 0. */
export function parseGoLimits(text: string): GoLimits | null {
  const pieces = text.split(",").map((p) => p.trim());
  if (pieces.length !== 3 || pieces.some((p) => p === "")) return null;
  const [fiveHours, week, month] = pieces.map(Number) as [number, number, number];
  if ([fiveHours, week, month].some((n) => !Number.isFinite(n) || n <= 0)) return null;
  return { fiveHours, week, month };
}

/** The stored caps over the defaults, field by field; a field that isn't a number keeps its default. */
export function storedLimits(stored: unknown, defaults: GoLimits): GoLimits {
  const out = { ...defaults };
  if (typeof stored !== "object" || stored === null) return out;
  for (const w of GO_WINDOWS) {
    const v = (stored as Record<string, unknown>)[w.id];
    if (typeof v === "number" && Number.isFinite(v)) out[w.id] = v;
  }
  return out;
}

// Pure rules of the PC control page and its status item.

import { countText } from "../../base/plural";
import type { ActivityEntry, DesktopStatus } from "../../bridge/desktop";

export const ACTIVITY_KEPT = 80;
export const ACTIVITY_SHOWN = 40;
export const IN_USE_MS = 20_000;
export const STATUS_BAR_PERIOD_MS = 15_000;
export const PAGE_PERIOD_MS = 5_000;

/** The newest entry, when it is the agent's (not the user's stop) and younger than the in-use window. */
export function agentUsingPc(status: Pick<DesktopStatus, "activity"> | null, now: number): boolean {
  const newest = status?.activity[0];
  return !!newest && newest.tool !== "stop" && now - newest.at < IN_USE_MS;
}

/** An event's entry in front of the list, the list cut to what the interface keeps. */
export function withActivity(status: DesktopStatus, entry: ActivityEntry): DesktopStatus {
  return { ...status, activity: [entry, ...status.activity].slice(0, ACTIVITY_KEPT) };
}

export const shownActivity = (status: DesktopStatus): ActivityEntry[] => status.activity.slice(0, ACTIVITY_SHOWN);

/**
 * The blocked list with `typed` added: trimmed and lower-cased, as the program compares a process's
 * executable name; a name already listed moves to the end. Null when nothing was typed.
 */
export function blockedWith(blocked: readonly string[], typed: string): string[] | null {
  const name = typed.trim().toLowerCase();
  if (name === "") return null;
  return [...blocked.filter((b) => b !== name), name];
}

export function stopAllText(count: number): string {
  if (count === 0) return "No había sesiones trabajando. El control quedó en pausa.";
  return `Detuve ${countText(count, "sesión", "sesiones")} y pausé el control.`;
}

export type PcTone = "ok" | "warn" | "busy" | null;

export function statePill(status: DesktopStatus, usingPc: boolean): { label: string; tone: PcTone } {
  if (!status.enabled) return { label: "Apagado", tone: null };
  if (status.paused) return { label: "Pausado", tone: "warn" };
  if (usingPc) return { label: "El agente está usando la PC", tone: "busy" };
  return { label: "Activado", tone: "ok" };
}

export interface PcItemLook {
  icon: string;
  label: string;
  tooltip: string;
  tone: "attention" | "busy" | null;
}

/** The status bar's item: null (hidden) unless control is on. */
export function pcItemLook(status: DesktopStatus | null, usingPc: boolean): PcItemLook | null {
  if (!status?.enabled) return null;
  if (status.paused) return { icon: "debug-pause", label: "PC en pausa", tooltip: "El control de la PC está en pausa", tone: "attention" };
  if (usingPc) return { icon: "vm-running", label: "usando la PC", tooltip: `El agente: ${status.activity[0]?.summary ?? ""}`, tone: "busy" };
  return { icon: "vm", label: "PC", tooltip: "El agente puede usar esta PC (clic para ver o pausar)", tone: null };
}

export function sessionText(status: DesktopStatus): string {
  return status.machine.locked || !status.machine.interactive ? "Sesión bloqueada" : "Sesión desbloqueada";
}

/** Only with a battery: on battery its charge, plugged in "Enchufada" and the charge when known. */
export function batteryText(status: DesktopStatus): string | null {
  const m = status.machine;
  if (!m.hasBattery) return null;
  if (m.onBattery) return `Batería ${m.battery ?? "?"}%`;
  return m.battery === null ? "Enchufada" : `Enchufada (${m.battery}%)`;
}

export function bridgePill(status: DesktopStatus): { label: string; tone: "ok" | "error" | null } {
  const b = status.bridge;
  if (b.state === "ready") return { label: `Conectado a Playwright (${countText(b.tools, "herramienta", "herramientas")})`, tone: "ok" };
  if (b.state === "starting") return { label: "Arrancando Playwright…", tone: null };
  if (b.state === "error") return { label: `Error: ${b.error ?? "desconocido"}`, tone: "error" };
  return { label: "Sin iniciar: arranca solo cuando opencode lo pide", tone: null };
}

/** Hour, minute and second of an activity entry, in Argentine Spanish. */
export const activityTime = (at: number): string =>
  new Date(at).toLocaleTimeString("es-AR", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });

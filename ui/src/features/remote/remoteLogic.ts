// Pure rules of the phone access page: the chosen link, its kind and masked text, the pairing link.

import { countText, plural } from "../../base/plural";
import type { RemoteStatus } from "../../bridge/remote";

// The phone app is built outside the program; the banner about its missing files names this command, which
// the program's folder runs as its build script (the phone server's own refusal names the same).
export const PHONE_APP_BUILD = "npm run build:pwa";

/** None while the server does not run (off, or it could not start): its links would lead nowhere, or to
 * whatever holds the port. */
export function chosenLink(status: RemoteStatus | null, index: number): string | null {
  if (!status?.running || status.urls.length === 0) return null;
  return status.urls[Math.min(index, status.urls.length - 1)] ?? null;
}

export function linkKind(link: string): string {
  if (link.startsWith("https://")) return "HTTPS por Tailscale (instalable como app y con notificaciones; requiere tailscale serve)";
  if (link.includes("localhost")) return "Solo desde esta PC (para probar)";
  return "Por Tailscale, directo (anda ya, sin instalar como app)";
}

/** The link as shown: everything from its first "t=" hidden, so the token never shows on screen. */
export function maskLink(link: string): string {
  const at = link.indexOf("t=");
  return at < 0 ? link : `${link.slice(0, at)}t=…`;
}

export const pairingName = (tailscaleName: string | null): string => tailscaleName?.split(".")[0] || "Mi PC";

/**
 * The account service's page that adds this PC with the chosen link: only for an HTTPS link and an
 * HTTPS service address (the setting is empty by default, and then the token leaves the PC only in the QR).
 */
export function pairingLink(chosen: string | null, tailscaleName: string | null, service: string): string | null {
  if (!chosen?.startsWith("https://")) return null;
  let base: URL;
  try {
    base = new URL(service.trim());
  } catch {
    return null;
  }
  if (base.protocol !== "https:") return null;
  const fragment = new URLSearchParams({ pair: chosen, name: pairingName(tailscaleName) }).toString();
  return `${base.origin}${base.pathname.replace(/\/+$/, "")}/pellmorane/app#${fragment}`;
}

export const qrLink = (chosen: string | null, pairing: string | null, pairingOn: boolean): string | null =>
  pairingOn && pairing ? pairing : chosen;

export const serveCommand = (port: number): string => `tailscale serve --bg ${port}`;

export function devicesText(count: number): string {
  return `${countText(count, "dispositivo", "dispositivos")} ${plural(count, "recibe", "reciben")} avisos cuando el agente termina, falla o te necesita. No llegan mientras estás usando PellMorane en la PC.`;
}

export const pushTestText = (count: number): string => `Le llegó a ${countText(count, "dispositivo", "dispositivos")}.`;

/**
 * After a failed start: how to move the server to another port. The port is read from remote.json once, at
 * start, and the file is written again whenever access is switched, so the program must be closed first.
 */
export function portHelp(status: RemoteStatus): { before: string; file: string; after: string } {
  return {
    before: "Para usar otro puerto, salí de PellMorane («Salir de PellMorane» en el ícono de la bandeja), cambiá el número de \"port\" en ",
    file: status.settingsFile || "remote.json",
    after: " y volvé a abrirlo.",
  };
}

export function headerPill(status: RemoteStatus): { label: string; tone: "ok" | "error" | null } {
  if (status.running) return { label: `Activo en el puerto ${status.port}`, tone: "ok" };
  if (status.error) return { label: "No pudo arrancar", tone: "error" };
  return { label: "Apagado", tone: null };
}

export function tailscaleText(status: RemoteStatus): string {
  return status.tailscaleIp ? `Tailscale: ${status.tailscaleName ?? status.tailscaleIp}` : "Tailscale no detectado";
}

/** The QR's SVG as an image source: shown as a picture, nothing in it can run. */
export const svgDataUrl = (svg: string): string => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

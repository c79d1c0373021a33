// The phone side's commands the page uses, keys as the command table's rows.

import { invokeCommand } from "./commands";

/** The agent choices the phone shows, mirrored by the desktop page. */
export const remoteSetPrefs = (prefs: unknown) => invokeCommand<void>("remote_set_prefs", { prefs });

export interface RemoteStatus {
  enabled: boolean;
  running: boolean;
  port: number;
  token: string;
  tailscaleIp: string | null;
  tailscaleName: string | null;
  urls: string[];
  pwaReady: boolean;
  pushDevices: number;
  error: string | null;
  /** remote.json, the one place the port is set; empty when the application folder is unknown. */
  settingsFile: string;
}

export const remoteStatus = () => invokeCommand<RemoteStatus>("remote_status");
export const remoteSetEnabled = (enabled: boolean) => invokeCommand<RemoteStatus>("remote_set_enabled", { enabled });
export const remoteRegenerateToken = () => invokeCommand<RemoteStatus>("remote_regenerate_token");
/** The QR code of `text` as an SVG document. */
export const remoteQr = (text: string) => invokeCommand<string>("remote_qr", { text });
/** How many phones the test notice reached; fails with the last error when every delivery failed. */
export const remotePushTest = () => invokeCommand<number>("remote_push_test");

// A desktop control status as the program answers it, control on and idle, for unit tests.

import type { DesktopStatus } from "../../../bridge/desktop";

export const desktopStatusOf = (over: Partial<DesktopStatus> = {}): DesktopStatus => ({
  enabled: true, paused: false, browser: true, browserActive: true, browserConfigured: false,
  bridge: { state: "off", error: null, tools: 0 }, blocked: ["bash", "keepassxc"], activity: [],
  machine: { locked: false, interactive: true, onBattery: false, battery: null, hasBattery: false, keepAwake: true, lidSleeps: false },
  available: true, ...over,
});

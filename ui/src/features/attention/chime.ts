// The two-tone chime on Web Audio, and the desktop notice with the page's own notifications as the
// fall-back.

export interface ChimeParam {
  setValueAtTime(value: number, time: number): unknown;
  exponentialRampToValueAtTime(value: number, time: number): unknown;
}
export interface ChimeNode {
  connect(target: unknown): unknown;
}
export interface ChimeOscillator extends ChimeNode {
  type: string;
  frequency: ChimeParam;
  start(when: number): void;
  stop(when: number): void;
}
export interface ChimeGain extends ChimeNode {
  gain: ChimeParam;
}
/** The part of an AudioContext the chime uses. */
export interface ChimeAudio {
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  createOscillator(): ChimeOscillator;
  createGain(): ChimeGain;
}

export const CHIME_TONES = [
  { frequency: 880, delay: 0 },
  { frequency: 1174.7, delay: 0.18 },
] as const;
const FLOOR = 0.0001;
const PEAK = 0.22;

export async function playChime(audio: ChimeAudio): Promise<void> {
  try {
    await audio.resume();
  } catch {
    // a context that stays suspended simply doesn't sound
  }
  const now = audio.currentTime;
  for (const tone of CHIME_TONES) {
    const start = now + tone.delay;
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(tone.frequency, start);
    gain.gain.setValueAtTime(FLOOR, start);
    gain.gain.exponentialRampToValueAtTime(PEAK, start + 0.025);
    gain.gain.exponentialRampToValueAtTime(FLOOR, start + 0.45);
    oscillator.connect(gain);
    gain.connect(audio.destination);
    oscillator.start(start);
    oscillator.stop(start + 0.5);
  }
}

export interface NoticePlugin {
  granted(): Promise<boolean>;
  request(): Promise<string>;
  show(title: string, body: string): Promise<void>;
}

/** The page's Notification API, as far as the notice uses it. */
export interface PageNotifications {
  readonly permission: "default" | "granted" | "denied";
  requestPermission(): Promise<"default" | "granted" | "denied">;
  show(title: string, body: string): void;
}

// Through the framework's plugin (asked for permission unless the page has decided its own); any failure
// falls back to the page's notifications. Nothing here ever throws.
export async function sendNotice(title: string, body: string, plugin: NoticePlugin, page: PageNotifications | undefined): Promise<void> {
  try {
    let granted = page && page.permission !== "default" ? page.permission === "granted" : await plugin.granted();
    if (!granted) granted = (await plugin.request()) === "granted";
    if (granted) await plugin.show(title, body);
    return;
  } catch {
    // fall back to the page's own
  }
  try {
    if (!page) return;
    if (page.permission === "granted") return page.show(title, body);
    if (page.permission === "denied") return;
    if ((await page.requestPermission()) === "granted") page.show(title, body);
  } catch {
    // nothing more to try
  }
}

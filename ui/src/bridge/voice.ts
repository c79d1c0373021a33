// The speech-to-text settings' commands, keys as the command table's rows.

import { invokeCommand } from "./commands";

export interface VoiceStatus {
  baseUrl: string;
  model: string;
  language: string;
  keyHint: string | null;
  ready: boolean;
}

export const voiceGet = () => invokeCommand<VoiceStatus>("voice_get");
/** `apiKey` null keeps the stored key. */
export const voiceSet = (settings: { baseUrl: string; model: string; language: string; apiKey: string | null }) =>
  invokeCommand<VoiceStatus>("voice_set", settings);
/** Null when a silent clip was transcribed; otherwise the failure's text (the command never rejects for it). */
export const voiceTest = () => invokeCommand<string | null>("voice_test");

// Pure rules of the voice section: the service presets and what choosing one does to the fields.

import { OUTSIDE_LINKS } from "../../base/outsideLinks";

export type VoiceService = "openai" | "groq" | "custom";

export interface VoicePreset {
  label: string;
  baseUrl: string;
  models: string[];
  keyPage: string | null;
}

export const VOICE_PRESETS: Readonly<Record<VoiceService, VoicePreset>> = Object.freeze({
  openai: { label: "OpenAI", baseUrl: OUTSIDE_LINKS.openaiBase, models: ["gpt-4o-mini-transcribe", "gpt-4o-transcribe", "whisper-1"], keyPage: OUTSIDE_LINKS.openaiKeys },
  groq: { label: "Groq", baseUrl: OUTSIDE_LINKS.groqBase, models: ["whisper-large-v3-turbo", "whisper-large-v3"], keyPage: OUTSIDE_LINKS.groqKeys },
  custom: { label: "Otro", baseUrl: "", models: [], keyPage: null },
});

export const DEFAULT_LANGUAGE = "es";

export function detectService(baseUrl: string): VoiceService {
  const address = baseUrl.trim().replace(/\/+$/, "");
  if (address === VOICE_PRESETS.openai.baseUrl) return "openai";
  if (address === VOICE_PRESETS.groq.baseUrl) return "groq";
  return "custom";
}

export interface VoiceFields {
  baseUrl: string;
  model: string;
  language: string;
}

export function chooseService(fields: VoiceFields, service: VoiceService): VoiceFields {
  if (service === "custom") return detectService(fields.baseUrl) === "custom" ? fields : { ...fields, baseUrl: "" };
  const preset = VOICE_PRESETS[service];
  return { ...fields, baseUrl: preset.baseUrl, model: preset.models.includes(fields.model) ? fields.model : preset.models[0]! };
}

/** The fields after reading the stored settings (a fresh installation shows OpenAI's first model in Spanish). */
export function fieldsOf(stored: { baseUrl: string; model: string; language: string }): VoiceFields {
  return {
    baseUrl: stored.baseUrl || VOICE_PRESETS.openai.baseUrl,
    model: stored.model || VOICE_PRESETS.openai.models[0]!,
    language: stored.baseUrl ? stored.language : DEFAULT_LANGUAGE,
  };
}

export function keyPlaceholder(keyHint: string | null, service: VoiceService): string {
  if (keyHint) return `Guardada (${keyHint})`;
  return service === "custom" ? "Opcional" : "Pegá la clave";
}

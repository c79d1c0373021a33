// Guardar and Probar of the voice section: both store the typed settings first.

import type { VoiceStatus } from "../../bridge/voice";
import type { VoiceFields } from "./voiceLogic";

export interface VoiceDeps {
  set(settings: VoiceFields & { apiKey: string | null }): Promise<VoiceStatus>;
  test(): Promise<string | null>;
  showInfo(title: string, detail: string): void;
  showError(title: string, detail: string): void;
  errorText(failure: unknown): string;
}

export function voiceActions(deps: VoiceDeps) {
  // An empty key field keeps the stored key.
  const store = (fields: VoiceFields, key: string) =>
    deps.set({ baseUrl: fields.baseUrl, model: fields.model, language: fields.language, apiKey: key.trim() !== "" ? key : null });

  /** The new status, or null when storing failed. */
  async function save(fields: VoiceFields, key: string): Promise<VoiceStatus | null> {
    try {
      const status = await store(fields, key);
      deps.showInfo("Audios configurados", status.ready ? "El celular ya muestra el botón del micrófono." : "Falta la URL base o el modelo.");
      return status;
    } catch (failure) {
      deps.showError("No se pudo guardar", deps.errorText(failure));
      return null;
    }
  }

  /** Stores, then tests; the status stored (null when storing failed), whatever the test gave. */
  async function probe(fields: VoiceFields, key: string): Promise<VoiceStatus | null> {
    let status: VoiceStatus | null = null;
    try {
      status = await store(fields, key);
      const failure = await deps.test();
      if (failure !== null && failure !== undefined) throw new Error(failure);
      deps.showInfo("La transcripción responde", `${fields.model} en ${fields.baseUrl} aceptó un audio de prueba.`);
    } catch (failure) {
      deps.showError("La prueba falló", deps.errorText(failure));
    }
    return status;
  }

  return { save, probe };
}

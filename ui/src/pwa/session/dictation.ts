// Voice messages: recorded with the phone's microphone, turned into text by the PC ("/hub/transcribe").
import type { PhoneApi } from "../api";

export const MIC_DENIED = "El celular no dio permiso para usar el micrófono: habilitalo para esta página en los ajustes del navegador.";
export const MIC_MISSING = "No se encontró un micrófono en este celular.";
export const MIC_BUSY = "El micrófono está en uso por otra app.";
export const EMPTY_RECORDING = "La grabación quedó vacía: probá de nuevo.";

// The formats the PC names by their type; the first the browser records wins (Safari only has mp4).
const TYPES = ["audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/mp4", "audio/webm"];

/** Whether this page may record by itself: a secure context with a microphone API (else the phone's own recorder is offered). */
export function canRecord(): boolean {
  return typeof MediaRecorder !== "undefined" && typeof navigator !== "undefined" && !!navigator.mediaDevices?.getUserMedia;
}

export function recordingType(isSupported: (type: string) => boolean): string | undefined {
  return TYPES.find((type) => isSupported(type));
}

/** The text for a failure to open the microphone. */
export function micFailureText(error: unknown): string {
  const name = error instanceof DOMException || error instanceof Error ? error.name : "";
  if (name === "NotAllowedError" || name === "SecurityError") return MIC_DENIED;
  if (name === "NotFoundError" || name === "OverconstrainedError") return MIC_MISSING;
  if (name === "NotReadableError" || name === "AbortError") return MIC_BUSY;
  return error instanceof Error ? error.message : String(error);
}

export interface Recording {
  /** Ends the recording and answers what was recorded. */
  stop(): Promise<Blob>;
  /** Ends it and drops it. */
  cancel(): void;
}

export async function startRecording(): Promise<Recording> {
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (error) {
    throw new Error(micFailureText(error));
  }
  const release = () => stream.getTracks().forEach((track) => track.stop());
  let recorder: MediaRecorder;
  try {
    const mimeType = recordingType((type) => MediaRecorder.isTypeSupported(type));
    recorder = new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
  } catch (error) {
    release();
    throw error;
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  };
  const ended = new Promise<Blob>((resolve, reject) => {
    recorder.onstop = () => {
      release();
      resolve(new Blob(chunks, { type: recorder.mimeType || chunks[0]?.type || "audio/webm" }));
    };
    recorder.onerror = (event) => {
      release();
      reject(new Error((event as unknown as { error?: Error }).error?.message ?? "La grabación falló"));
    };
  });
  // Pieces every second: a recording stopped early still holds what was said.
  recorder.start(1000);
  return {
    async stop() {
      if (recorder.state !== "inactive") recorder.stop();
      const blob = await ended;
      if (blob.size === 0) throw new Error(EMPTY_RECORDING);
      return blob;
    },
    cancel() {
      // A cancelled recording has no result anyone waits for.
      ended.catch(() => {});
      if (recorder.state !== "inactive") recorder.stop();
      else release();
    },
  };
}

/** The PC's transcription of the audio; throws the PC's text (the 409 one when it has no transcription set up). */
export async function transcribe(api: PhoneApi, audio: Blob): Promise<string> {
  const answer = await api.json<{ text?: unknown }>("/hub/transcribe", {
    method: "POST",
    headers: { "Content-Type": audio.type || "audio/webm" },
    body: audio,
  });
  return typeof answer?.text === "string" ? answer.text.trim() : "";
}

/** The draft with the dictated text added at its end. */
export function withDictation(draft: string, text: string): string {
  if (text === "") return draft;
  if (draft.trim() === "") return text;
  return /\s$/.test(draft) ? draft + text : `${draft} ${text}`;
}

/** How long a recording has run, as its bar shows it ("1:05"). */
export function recordingClock(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// Dictating a message: the microphone's recording (or, where the page may not record, the phone's own
// recorder through a file picker), its bar while it runs, and the PC's transcription into the draft.
import { useEffect, useRef, useState, type RefObject } from "react";

import { errorText } from "../../base/errors";
import type { PhoneApi } from "../api";
import type { Note } from "../widgets";
import { canRecord, recordingClock, startRecording, transcribe, type Recording } from "./dictation";

type Voice = { kind: "idle" } | { kind: "recording"; since: number } | { kind: "transcribing" };

export interface Dictation {
  voice: Voice;
  /** How long the recording has run. */
  elapsed: number;
  picker: RefObject<HTMLInputElement | null>;
  record(): Promise<void>;
  finish(): Promise<void>;
  cancel(): void;
  /** Transcribes a recording made elsewhere (the phone's recorder). */
  dictated(audio: Blob): Promise<void>;
}

/** The dictation's state; `onText` takes what was said, failures go to `onNote`. */
export function useDictation(api: PhoneApi, onNote: (note: Note | null) => void, onText: (text: string) => void): Dictation {
  const [voice, setVoice] = useState<Voice>({ kind: "idle" });
  const [now, setNow] = useState(() => Date.now());
  const recording = useRef<Recording | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const fail = (error: unknown) => onNote({ tone: "error", text: errorText(error) });

  useEffect(() => {
    if (voice.kind !== "recording") return;
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, [voice.kind]);

  // Leaving the screen ends a recording still running.
  useEffect(() => () => recording.current?.cancel(), []);

  async function dictated(audio: Blob) {
    setVoice({ kind: "transcribing" });
    try {
      const text = await transcribe(api, audio);
      if (text === "") onNote({ tone: "error", text: "No se entendió nada en el audio." });
      else onText(text);
    } catch (error) {
      fail(error);
    } finally {
      setVoice({ kind: "idle" });
    }
  }

  async function record() {
    onNote(null);
    // Without the microphone API (a page not served securely) the phone's own recorder makes the file.
    if (!canRecord()) {
      picker.current?.click();
      return;
    }
    try {
      recording.current = await startRecording();
      const since = Date.now();
      setNow(since);
      setVoice({ kind: "recording", since });
    } catch (error) {
      fail(error);
    }
  }

  async function finish() {
    const current = recording.current;
    recording.current = null;
    if (!current) return;
    let audio: Blob;
    try {
      audio = await current.stop();
    } catch (error) {
      setVoice({ kind: "idle" });
      fail(error);
      return;
    }
    await dictated(audio);
  }

  function cancel() {
    recording.current?.cancel();
    recording.current = null;
    setVoice({ kind: "idle" });
  }

  const elapsed = voice.kind === "recording" ? now - voice.since : 0;
  return { voice, elapsed, picker, record, finish, cancel, dictated };
}

export function RecordingBar({ dictation }: { dictation: Dictation }) {
  return (
    <div className="pwa-recording" role="status">
      <span className="pwa-rec-dot" aria-hidden="true" />
      <span>Grabando {recordingClock(dictation.elapsed)}</span>
      <button type="button" className="pwa-quiet" onClick={dictation.cancel}>Cancelar</button>
      <button type="button" className="pwa-primary" onClick={() => void dictation.finish()}>Listo</button>
    </div>
  );
}

/** The microphone's button, and the phone's recorder behind it where the page may not record. */
export function DictateButton({ dictation }: { dictation: Dictation }) {
  const { voice } = dictation;
  return (
    <>
      <button type="button" className="pwa-mic" disabled={voice.kind !== "idle"} aria-label="Dictar un mensaje" onClick={() => void dictation.record()}>
        {voice.kind === "transcribing" ? "Transcribiendo…" : "Dictar"}
      </button>
      <input
        ref={dictation.picker}
        type="file"
        accept="audio/*"
        capture
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) void dictation.dictated(file);
        }}
      />
    </>
  );
}

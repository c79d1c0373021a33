// The message box of a session: write or dictate, send, stop the agent.
import { useEffect, useRef, useState, type FormEvent } from "react";

import type { PhoneApi } from "../api";
import { errorText, NoteLine, useNote } from "../widgets";
import { canRecord, startRecording, transcribe, withDictation, type Recording } from "./dictation";

type Voice = { kind: "idle" } | { kind: "recording"; since: number } | { kind: "transcribing" };

const clock = (ms: number) => {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
};

export function Composer({ api, busy, isNew, onSend, onStop }: {
  api: PhoneApi;
  busy: boolean;
  isNew: boolean;
  onSend(text: string): Promise<void>;
  onStop(): Promise<void>;
}) {
  const [draft, setDraft] = useState("");
  const [sending, setSending] = useState(false);
  const [voice, setVoice] = useState<Voice>({ kind: "idle" });
  const [now, setNow] = useState(() => Date.now());
  const [note, setNote] = useNote();
  const field = useRef<HTMLTextAreaElement>(null);
  const recording = useRef<Recording | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  // The box grows with its text, up to what the CSS allows.
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [draft]);

  useEffect(() => {
    if (voice.kind !== "recording") return;
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, [voice.kind]);

  // Leaving the screen ends a recording still running.
  useEffect(() => () => recording.current?.cancel(), []);

  async function send(event?: FormEvent) {
    event?.preventDefault();
    const text = draft.trim();
    if (text === "" || sending) return;
    setSending(true);
    setNote(null);
    try {
      await onSend(text);
      setDraft((current) => (current.trim() === text ? "" : current));
    } catch (error) {
      setNote({ tone: "error", text: errorText(error) });
    } finally {
      setSending(false);
    }
  }

  async function stop() {
    setNote(null);
    try {
      await onStop();
    } catch (error) {
      setNote({ tone: "error", text: errorText(error) });
    }
  }

  async function dictated(audio: Blob) {
    setVoice({ kind: "transcribing" });
    try {
      const text = await transcribe(api, audio);
      if (text === "") setNote({ tone: "error", text: "No se entendió nada en el audio." });
      else {
        setDraft((current) => withDictation(current, text));
        field.current?.focus();
      }
    } catch (error) {
      setNote({ tone: "error", text: errorText(error) });
    } finally {
      setVoice({ kind: "idle" });
    }
  }

  async function record() {
    setNote(null);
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
      setNote({ tone: "error", text: errorText(error) });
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
      setNote({ tone: "error", text: errorText(error) });
      return;
    }
    await dictated(audio);
  }

  function cancel() {
    recording.current?.cancel();
    recording.current = null;
    setVoice({ kind: "idle" });
  }

  return (
    <form className="pwa-composer" onSubmit={(e) => void send(e)}>
      <NoteLine note={note} />
      {voice.kind === "recording" ? (
        <div className="pwa-recording" role="status">
          <span className="pwa-rec-dot" aria-hidden="true" />
          <span>Grabando {clock(now - voice.since)}</span>
          <button type="button" className="pwa-quiet" onClick={cancel}>Cancelar</button>
          <button type="button" className="pwa-primary" onClick={() => void finish()}>Listo</button>
        </div>
      ) : (
        <textarea
          ref={field}
          className="pwa-composer-field"
          rows={1}
          value={draft}
          placeholder={isNew ? "¿Qué querés que haga el agente?" : "Escribile al agente…"}
          aria-label="Mensaje para el agente"
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            // A hardware keyboard sends with Ctrl+Enter; Enter alone makes a new line, as on a phone.
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) void send();
          }}
        />
      )}
      <div className="pwa-composer-actions">
        <button
          type="button"
          className="pwa-mic"
          disabled={voice.kind !== "idle"}
          aria-label="Dictar un mensaje"
          onClick={() => void record()}
        >
          {voice.kind === "transcribing" ? "Transcribiendo…" : "Dictar"}
        </button>
        <input
          ref={picker}
          type="file"
          accept="audio/*"
          capture
          hidden
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (file) void dictated(file);
          }}
        />
        <span className="pwa-spacer" />
        {busy && (
          <button type="button" className="pwa-danger" onClick={() => void stop()}>
            Detener
          </button>
        )}
        <button type="submit" className="pwa-primary" disabled={sending || draft.trim() === ""}>
          {sending ? "Enviando…" : "Enviar"}
        </button>
      </div>
    </form>
  );
}

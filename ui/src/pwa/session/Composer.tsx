// The message box of a session: write or dictate, pick the model and the agent, "/" for opencode's
// commands, send, stop the agent.
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useStore } from "zustand";

import { modelKey, splitModelKey } from "../../features/agent/models";
import type { ModelOption } from "../../features/agent/types";
import { takeCommand } from "../../features/chat/composerLogic";
import type { PhoneApi } from "../api";
import { errorText, NoteLine, useNote } from "../widgets";
import { commandSuggestions, resolveChoice } from "./choice";
import { canRecord, startRecording, transcribe, withDictation, type Recording } from "./dictation";
import type { SessionStore } from "./store";

type Voice = { kind: "idle" } | { kind: "recording"; since: number } | { kind: "transcribing" };

const clock = (ms: number) => {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
};

/** The offered models by provider, in the offer's order. */
function byProvider(models: readonly ModelOption[]): Array<[string, ModelOption[]]> {
  const groups = new Map<string, ModelOption[]>();
  for (const model of models) groups.set(model.providerName, [...(groups.get(model.providerName) ?? []), model]);
  return [...groups];
}

export function Composer({ api, session, busy, isNew, onSend, onStop }: {
  api: PhoneApi;
  session: SessionStore;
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
  const [caret, setCaret] = useState(0);
  const placeCaret = useRef<number | null>(null);
  const offer = useStore(session.store, (s) => s.offer);
  const choice = useStore(session.store, (s) => s.choice);
  const desktop = useStore(session.store, (s) => s.desktop);
  const resolved = useMemo(() => resolveChoice(choice, desktop, offer), [choice, desktop, offer]);
  const suggestions = useMemo(() => commandSuggestions(draft, caret, offer?.commands ?? []), [draft, caret, offer]);

  // The box grows with its text, up to what the CSS allows; a taken command leaves the caret after it.
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
    if (placeCaret.current !== null) el.setSelectionRange(placeCaret.current, placeCaret.current);
    placeCaret.current = null;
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

  function takeSuggestion(name: string) {
    const edit = takeCommand(name);
    setDraft(edit.text);
    setCaret(edit.caret);
    placeCaret.current = edit.caret;
    field.current?.focus();
  }

  function cancel() {
    recording.current?.cancel();
    recording.current = null;
    setVoice({ kind: "idle" });
  }

  return (
    <form className="pwa-composer" onSubmit={(e) => void send(e)}>
      <NoteLine note={note} />
      {suggestions && (
        <div className="pwa-commands" role="group" aria-label="Comandos de opencode">
          {suggestions.length === 0 && <p className="pwa-empty">Ningún comando de opencode se llama así.</p>}
          {suggestions.map((command) => (
            <button key={command.name} type="button" className="pwa-command" data-command={command.name} onClick={() => takeSuggestion(command.name)}>
              <strong>/{command.name}</strong>
              {command.description && <small>{command.description}</small>}
            </button>
          ))}
        </div>
      )}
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
          onChange={(e) => {
            setDraft(e.target.value);
            setCaret(e.target.selectionStart ?? e.target.value.length);
          }}
          onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
          onKeyDown={(e) => {
            // A hardware keyboard sends with Ctrl+Enter; Enter alone makes a new line, as on a phone.
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) void send();
          }}
        />
      )}
      {offer && (offer.models.length > 0 || offer.agents.length > 0) && (
        <div className="pwa-choice">
          {offer.models.length > 0 && (
            <select
              aria-label="Modelo"
              value={resolved.model ? modelKey(resolved.model) : ""}
              onChange={(e) => session.choose({ model: splitModelKey(e.target.value) })}
            >
              {byProvider(offer.models).map(([provider, models]) => (
                <optgroup key={provider} label={provider}>
                  {models.map((m) => (
                    <option key={modelKey(m)} value={modelKey(m)}>{m.name}</option>
                  ))}
                </optgroup>
              ))}
            </select>
          )}
          {offer.agents.length > 0 && (
            <select aria-label="Agente" value={resolved.agent ?? ""} onChange={(e) => session.choose({ agent: e.target.value })}>
              {offer.agents.map((a) => (
                <option key={a.name} value={a.name}>{a.name}</option>
              ))}
            </select>
          )}
        </div>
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

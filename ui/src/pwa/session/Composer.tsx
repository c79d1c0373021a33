// The message box of a session: write or dictate, pick the model and the agent, "/" for opencode's
// commands, send, stop the agent.
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useStore } from "zustand";

import { errorText } from "../../base/errors";
import { modelKey, splitModelKey } from "../../common/agent/models";
import type { CommandInfo } from "../../common/agent/types";
import { takeCommand } from "../../common/chat/composerLogic";
import type { PhoneApi } from "../api";
import { useBusy } from "../useBusy";
import { NoteLine, useNote } from "../widgets";
import { commandSuggestions, modelsByProvider, resolveChoice } from "./choice";
import { withDictation } from "./dictation";
import { DictateButton, RecordingBar, useDictation } from "./DictationControls";
import type { SessionStore } from "./store";

export function Composer({ api, session, busy, isNew, onSend, onStop }: {
  api: PhoneApi;
  session: SessionStore;
  busy: boolean;
  isNew: boolean;
  onSend(text: string): Promise<void>;
  onStop(): Promise<void>;
}) {
  const [draft, setDraft] = useState("");
  const [note, setNote] = useNote();
  const [sending, run] = useBusy(setNote, "clear-note");
  const field = useRef<HTMLTextAreaElement>(null);
  const [caret, setCaret] = useState(0);
  const placeCaret = useRef<number | null>(null);
  const offer = useStore(session.store, (s) => s.offer);
  const suggestions = useMemo(() => commandSuggestions(draft, caret, offer?.commands ?? []), [draft, caret, offer]);
  const dictation = useDictation(api, setNote, (text) => {
    setDraft((current) => withDictation(current, text));
    field.current?.focus();
  });

  // The box grows with its text, up to what the CSS allows; a taken command leaves the caret after it.
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
    if (placeCaret.current !== null) el.setSelectionRange(placeCaret.current, placeCaret.current);
    placeCaret.current = null;
  }, [draft]);

  async function send(event?: FormEvent) {
    event?.preventDefault();
    const text = draft.trim();
    if (text === "" || sending) return;
    await run(async () => {
      await onSend(text);
      setDraft((current) => (current.trim() === text ? "" : current));
    });
  }

  async function stop() {
    setNote(null);
    try {
      await onStop();
    } catch (error) {
      setNote({ tone: "error", text: errorText(error) });
    }
  }

  function takeSuggestion(name: string) {
    const edit = takeCommand(name);
    setDraft(edit.text);
    setCaret(edit.caret);
    placeCaret.current = edit.caret;
    field.current?.focus();
  }

  return (
    <form className="pwa-composer" onSubmit={(e) => void send(e)}>
      <NoteLine note={note} />
      {suggestions && <CommandList commands={suggestions} onTake={takeSuggestion} />}
      {dictation.voice.kind === "recording" ? (
        <RecordingBar dictation={dictation} />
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
      <ChoicePickers session={session} />
      <div className="pwa-composer-actions">
        <DictateButton dictation={dictation} />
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

/** The "/" list: opencode's commands named like what was typed. */
function CommandList({ commands, onTake }: { commands: CommandInfo[]; onTake(name: string): void }) {
  return (
    <div className="pwa-commands" role="group" aria-label="Comandos de opencode">
      {commands.length === 0 && <p className="pwa-empty">Ningún comando de opencode se llama así.</p>}
      {commands.map((command) => (
        <button key={command.name} type="button" className="pwa-command" data-command={command.name} onClick={() => onTake(command.name)}>
          <strong>/{command.name}</strong>
          {command.description && <small>{command.description}</small>}
        </button>
      ))}
    </div>
  );
}

/** The model and the agent the session's prompts go with, among what opencode offers. */
function ChoicePickers({ session }: { session: SessionStore }) {
  const offer = useStore(session.store, (s) => s.offer);
  const choice = useStore(session.store, (s) => s.choice);
  const desktop = useStore(session.store, (s) => s.desktop);
  const resolved = useMemo(() => resolveChoice(choice, desktop, offer), [choice, desktop, offer]);
  if (!offer || (offer.models.length === 0 && offer.agents.length === 0)) return null;
  return (
    <div className="pwa-choice">
      {offer.models.length > 0 && (
        <select
          aria-label="Modelo"
          value={resolved.model ? modelKey(resolved.model) : ""}
          onChange={(e) => session.choose({ model: splitModelKey(e.target.value) })}
        >
          {modelsByProvider(offer.models).map(([provider, models]) => (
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
  );
}

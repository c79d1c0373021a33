// The writing area of a conversation: text, mentions and commands, images, context chips, pickers, send.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ChangeEvent, type ClipboardEvent, type KeyboardEvent } from "react";
import { useStore } from "zustand";

import { joinPath } from "../../base/path";
import { errorText } from "../../bridge";
import {
  abortSession, addContext, agentStore, currentModelOption, effectiveVariant, parseSlashCommand, sendMessage, setIncludeActiveFile, useAgent,
  type ContextItem,
} from "../agent";
import { ensureFileIndex, fileIndex } from "../quickInput";
import { notify } from "../widgets";
import { activeFileSource } from "./actions";
import { ComposerContext } from "./ComposerContext";
import { ComposerFooter } from "./ComposerFooter";
import { useComposerDrop, useFitHeight, useFocusRequests } from "./composerHooks";
import { takeImages } from "./composerImages";
import { composerKey } from "./composerKeys";
import { insertMention, moveSelection, popoverTrigger, takeCommand, takeMention, unsentText, type Trigger } from "../../common/chat/composerLogic";
import { suggestionsFor, type Suggestion } from "./composerSuggestions";
import { SuggestionList } from "./SuggestionList";
import { useProjectRoot } from "./MarkdownView";

export const COMPOSER_TEXTS = {
  placeholderBusy: "El agente está trabajando… Enter lo deja en cola, Ctrl+Enter lo manda ya",
  placeholder: "Pedile algo al agente  ·  @ para archivos  ·  / para comandos",
  sendFailed: "No se pudo enviar",
  busyTitle: "El agente está trabajando",
  busyDetail: "Los comandos se mandan cuando termina. Detenelo con Esc si no querés esperar.",
};

export interface ComposerProps {
  sessionId: string | null;
  busy: boolean;
  compact: boolean;
  usage: { used: number; limit: number; ratio: number } | null;
}

// The active editor file the "activo" chip shows, and so the one a send attaches: none while it is
// turned off or while the same file is already a file or selection item.
export function activeChipFile(include: boolean, activeFile: string | null, context: readonly ContextItem[]): string | null {
  if (!include || activeFile === null) return null;
  return context.some((c) => c.kind !== "image" && c.path === activeFile) ? null : activeFile;
}

export function Composer({ sessionId, busy, compact, usage }: ComposerProps) {
  const project = useProjectRoot();
  const [text, setText] = useState(() => unsentText.get(sessionId));
  const [trigger, setTrigger] = useState<Trigger>(null);
  const [selected, setSelected] = useState(0);
  const [sending, setSending] = useState(false);
  const drop = useComposerDrop();
  const area = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const context = useAgent((s) => s.context);
  const includeActiveFile = useAgent((s) => s.includeActiveFile);
  const commands = useAgent((s) => s.commands);
  const composerFocus = useAgent((s) => s.composerFocus);
  const draft = useAgent((s) => s.draft);
  const agentName = useAgent((s) => s.agentName);
  const modelsError = useAgent((s) => s.modelsError);
  const model = useAgent((s) => currentModelOption(s));
  const variant = useAgent((s) => effectiveVariant(s));
  const files = useStore(fileIndex.store, (s) => s.files);
  const activeFile = useSyncExternalStore(activeFileSource.subscribe, activeFileSource.current);

  // Each conversation keeps its own unsent text; the popover never survives a switch.
  useLayoutEffect(() => {
    setText(unsentText.get(sessionId));
    setTrigger(null);
  }, [sessionId]);

  const keep = (value: string) => {
    setText(value);
    unsentText.set(sessionId, value);
  };
  useFocusRequests(area, composerFocus, draft, keep);
  useFitHeight(area, compact, [text, busy]);

  useEffect(() => {
    if (trigger?.kind === "mention" && project) void ensureFileIndex(project);
  }, [trigger?.kind, project]);

  const suggestions = useMemo(() => suggestionsFor(trigger, files, commands), [trigger, files, commands]);

  const update = (value: string, caret: number) => {
    keep(value);
    setTrigger(popoverTrigger(value.slice(0, caret)));
    setSelected(0);
  };

  const placeCaret = (caret: number) => requestAnimationFrame(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(caret, caret);
  });

  const take = (s: Suggestion) => {
    if (!trigger) return;
    if (trigger.kind === "mention") {
      if (!project || !s.path) return;
      const caret = area.current?.selectionStart ?? text.length;
      const edit = takeMention(text, caret, trigger.start, s.path);
      addContext({ kind: "file", path: joinPath(project, s.path) });
      keep(edit.text);
      placeCaret(edit.caret);
    } else {
      const edit = takeCommand(s.id);
      keep(edit.text);
      placeCaret(edit.caret);
    }
    setTrigger(null);
  };

  const empty = text.trim() === "" && context.length === 0;

  const send = async (now: boolean) => {
    const trimmed = text.trim();
    if (trimmed === "" && context.length === 0) return;
    if (busy && parseSlashCommand(trimmed, agentStore.getState().commands)) {
      notify.info(COMPOSER_TEXTS.busyTitle, COMPOSER_TEXTS.busyDetail);
      return;
    }
    setSending(true);
    try {
      if (busy && now) await abortSession(sessionId);
      // The file the chip shows now, read afresh: a tab switched a moment ago counts.
      const s = agentStore.getState();
      await sendMessage(trimmed, project, activeChipFile(s.includeActiveFile, activeFileSource.current(), s.context), sessionId);
      setText("");
      unsentText.forget(sessionId);
      setTrigger(null);
    } catch (error) {
      notify.error(COMPOSER_TEXTS.sendFailed, errorText(error));
    } finally {
      setSending(false);
    }
  };

  const popoverShown = trigger !== null && suggestions.length > 0;

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const press = { key: event.key, shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey, composing: event.nativeEvent.isComposing || event.keyCode === 229 };
    const action = composerKey(press, { popoverShown, busy, sending });
    if (action === null) return;
    event.preventDefault();
    if (action === "next" || action === "previous") setSelected((i) => moveSelection(i, action === "next" ? 1 : -1, suggestions.length));
    else if (action === "take") {
      const s = suggestions[Math.min(selected, suggestions.length - 1)];
      if (s) take(s);
    } else if (action === "closePopover") setTrigger(null);
    else if (action === "stop") void abortSession(sessionId);
    else if (action === "send" || action === "sendNow") void send(action === "sendNow");
  };

  const onChange = (event: ChangeEvent<HTMLTextAreaElement>) => update(event.target.value, event.target.selectionStart ?? event.target.value.length);
  const onSelect = () => {
    const el = area.current;
    if (el) setTrigger(popoverTrigger(el.value.slice(0, el.selectionStart ?? el.value.length)));
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const images = Array.from(event.clipboardData.files).filter((f) => f.type.startsWith("image/"));
    if (images.length === 0) return;
    event.preventDefault();
    void takeImages(images);
  };

  const mention = () => {
    const el = area.current;
    const caret = el?.selectionStart ?? text.length;
    const edit = insertMention(text, caret);
    update(edit.text, edit.caret);
    placeCaret(edit.caret);
  };

  // The button goes away with the click: the typing goes back to the text area, not to the page.
  const toggleActiveFile = (on: boolean) => {
    setIncludeActiveFile(on);
    area.current?.focus();
  };

  return (
    <div className={drop.dragging ? "composer dragging" : "composer"} {...drop.handlers}>
      {popoverShown ? (
        <SuggestionList title={trigger.kind === "mention" ? "Archivos" : "Comandos"} suggestions={suggestions} selected={selected}
          onHover={setSelected} onTake={take} />
      ) : null}
      <ComposerContext context={context} activeFile={activeChipFile(includeActiveFile, activeFile, context)} project={project}
        onHideActiveFile={() => toggleActiveFile(false)} />
      <textarea ref={area} className="composer-input" rows={1} spellCheck={false} value={text}
        placeholder={busy ? COMPOSER_TEXTS.placeholderBusy : COMPOSER_TEXTS.placeholder}
        onChange={onChange} onKeyDown={onKeyDown} onClick={onSelect} onPaste={onPaste} />
      <input ref={chooser} type="file" accept="image/*" multiple hidden
        onChange={(e) => { const list = Array.from(e.target.files ?? []); e.target.value = ""; void takeImages(list); }} />
      <ComposerFooter agentName={agentName} model={model} variant={variant} includeActiveFile={includeActiveFile} usage={usage}
        compact={compact} busy={busy} empty={empty} sending={sending} sendDisabled={sending || modelsError !== null || model === undefined || empty}
        onShowActiveFile={() => toggleActiveFile(true)} onMention={mention} onAttach={() => chooser.current?.click()}
        onStop={() => void abortSession(sessionId)} onSend={(now) => void send(now)} />
    </div>
  );
}

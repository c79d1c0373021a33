// The writing area of a conversation: text, mentions and commands, images, context chips, pickers, send.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ChangeEvent, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { useStore } from "zustand";

import { formatCount, formatPercent } from "../../base/format";
import { fuzzyFilter, highlightSegments } from "../../base/fuzzy";
import { visibleName } from "../../base/fileName";
import { baseName, joinPath, relativePath } from "../../base/path";
import { errorText } from "../../bridge";
import {
  abortSession, addContext, agentStore, currentModelOption, effectiveVariant, modelKey, parseSlashCommand, removeContext,
  sendMessage, setAgent, setIncludeActiveFile, setModel, setVariant, splitModelKey, toggleFavoriteModel, useAgent, variantLabel,
  type ContextItem,
} from "../agent";
import { ensureFileIndex, fileIndex, quickPick, type PickItem } from "../quickInput";
import { FileName, Icon, Kbd, notify, showImage } from "../widgets";
import { activeFileSource, chatActions } from "./actions";
import {
  acceptsImage, insertMention, MAX_COMMAND_SUGGESTIONS, MAX_FILE_SUGGESTIONS, moveSelection, PATH_DRAG_TYPE, popoverTrigger, ringArc,
  ringLevel, takeCommand, takeMention, unsentText, RING_RADIUS, type Trigger,
} from "../../common/chat/composerLogic";
import { useProjectRoot } from "./MarkdownView";

export const COMPOSER_TEXTS = {
  placeholderBusy: "El agente está trabajando… Enter lo deja en cola, Ctrl+Enter lo manda ya",
  placeholder: "Pedile algo al agente  ·  @ para archivos  ·  / para comandos",
  sendFailed: "No se pudo enviar",
  busyTitle: "El agente está trabajando",
  busyDetail: "Los comandos se mandan cuando termina. Detenelo con Esc si no querés esperar.",
};

interface Suggestion {
  id: string;
  label: string;
  description: string;
  hits: number[];
  icon: string;
  path?: string;
}

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

async function takeImages(files: Iterable<File>): Promise<void> {
  for (const file of files) {
    if (!acceptsImage(file)) continue;
    try {
      const url = await readDataUrl(file);
      addContext({ kind: "image", mime: file.type, filename: file.name || "imagen", url });
    } catch {
      // unreadable files are skipped without a message
    }
  }
}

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

function ContextChip({ item, index, project }: { item: ContextItem; index: number; project: string | null }) {
  const rel = item.kind === "image" ? item.filename : project ? relativePath(project, item.path) : item.path;
  const label = item.kind === "image" ? item.filename : item.kind === "selection" ? `${baseName(rel)}:${item.startLine}-${item.endLine}` : baseName(rel);
  return (
    <span className={`context-chip ${item.kind}`} title={visibleName(item.kind === "image" ? item.filename : item.path)}>
      {item.kind === "image" ? (
        <img className="context-thumb" src={item.url} alt={item.filename} title="Ver imagen" onClick={() => showImage(item.url, item.filename)} />
      ) : <Icon name={item.kind === "selection" ? "selection" : "file"} />}
      <span><FileName text={label} /></span>
      <button type="button" className="context-chip-remove" title="Quitar" aria-label="Quitar" onClick={() => removeContext(index)}><Icon name="close" /></button>
    </span>
  );
}

async function pickAgent(): Promise<void> {
  const s = agentStore.getState();
  const agents = s.agents;
  if (agents.length === 0) return;
  if (agents.length === 2) {
    const other = agents.find((a) => a.name !== s.agentName) ?? agents[0]!;
    setAgent(other.name);
    return;
  }
  const chosen = await quickPick(
    agents.map((a) => ({ id: a.name, label: a.name, description: a.description, icon: a.name === s.agentName ? "check" : "hubot" })),
    { title: "Agente", placeholder: "Elegí el modo del agente" },
  );
  if (chosen) setAgent(chosen.id);
}

const CONNECT_CHATGPT = "__connect_chatgpt__";

async function pickModel(): Promise<void> {
  const s = agentStore.getState();
  const current = modelKey(s.model);
  const favourites = new Set(s.favoriteModels);
  const items: PickItem[] = s.models.map((m) => {
    const key = modelKey(m);
    return {
      id: key,
      label: m.name,
      description: `${m.providerName}${m.reasoning ? " · razona" : ""}${m.image ? " · imágenes" : ""}`,
      icon: key === current ? "check" : "circle-small",
      group: m.providerName,
      favorite: favourites.has(key),
      toggleFavorite: () => toggleFavoriteModel(key),
    };
  });
  items.sort((a, b) => Number(!!b.favorite) - Number(!!a.favorite));
  if (!s.models.some((m) => m.providerID === "openai")) {
    items.push({ id: CONNECT_CHATGPT, label: "Conectar ChatGPT…", description: "Usá los modelos de tu suscripción Plus o Pro", icon: "account", group: "Cuentas" });
  }
  const chosen = await quickPick(items, { title: "Modelo del agente", placeholder: "Buscar modelo", favorites: true });
  if (!chosen) return;
  if (chosen.id === CONNECT_CHATGPT) chatActions.openAccounts();
  else setModel(splitModelKey(chosen.id));
}

async function pickEffort(): Promise<void> {
  const s = agentStore.getState();
  const model = currentModelOption(s);
  if (!model) return;
  const inEffect = effectiveVariant(s);
  const items: PickItem[] = [
    { id: "", label: "Automático", description: "Lo que el modelo usa por defecto", icon: inEffect ? undefined : "check" },
    ...model.variants.map((v) => ({ id: v, label: variantLabel(v), description: v, icon: v === inEffect ? "check" : undefined })),
  ];
  const chosen = await quickPick(items, { title: "Esfuerzo de razonamiento", placeholder: "Más esfuerzo: respuestas más pensadas, más lentas y más caras" });
  if (chosen) setVariant({ providerID: model.providerID, modelID: model.modelID }, chosen.id);
}

export function Composer({ sessionId, busy, compact, usage }: ComposerProps) {
  const project = useProjectRoot();
  const [text, setText] = useState(() => unsentText.get(sessionId));
  const [trigger, setTrigger] = useState<Trigger>(null);
  const [selected, setSelected] = useState(0);
  const [sending, setSending] = useState(false);
  const [dragging, setDragging] = useState(false);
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

  const firstFocus = useRef(composerFocus);
  useEffect(() => {
    if (composerFocus !== firstFocus.current) area.current?.focus();
  }, [composerFocus]);

  const firstDraft = useRef(draft?.nonce);
  useEffect(() => {
    if (!draft || draft.nonce === firstDraft.current) return;
    setText(draft.text);
    unsentText.set(sessionId, draft.text);
    const frame = requestAnimationFrame(() => {
      const el = area.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(draft.text.length, draft.text.length);
    });
    return () => cancelAnimationFrame(frame);
  }, [draft]); // eslint-disable-line react-hooks/exhaustive-deps

  // Grows with its content, or with the placeholder while empty, up to the mode's height; a narrower
  // pane wraps the text onto more lines, so a change of width measures again.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const max = compact ? 180 : 260;
    const fit = () => {
      el.style.height = "auto";
      el.style.height = `${Math.min(el.scrollHeight, max)}px`;
      el.style.overflowY = el.scrollHeight > max ? "auto" : "hidden";
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [text, compact, busy]);

  useEffect(() => {
    if (trigger?.kind === "mention" && project) void ensureFileIndex(project);
  }, [trigger?.kind, project]);

  const suggestions: Suggestion[] = useMemo(() => {
    if (!trigger) return [];
    if (trigger.kind === "mention") {
      return fuzzyFilter(files, trigger.query, (f) => f, MAX_FILE_SUGGESTIONS).map(({ item, positions }) => {
        const name = baseName(item);
        const offset = Array.from(item).length - Array.from(name).length;
        return { id: item, label: name, description: item, hits: positions.filter((p) => p >= offset).map((p) => p - offset), icon: "file", path: item };
      });
    }
    return fuzzyFilter(commands, trigger.query, (c) => c.name, MAX_COMMAND_SUGGESTIONS).map(({ item, positions }) => ({
      id: item.name, label: `/${item.name}`, description: item.description ?? "", hits: positions.map((p) => p + 1), icon: "symbol-event",
    }));
  }, [trigger, files, commands]);

  const update = (value: string, caret: number) => {
    setText(value);
    unsentText.set(sessionId, value);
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
      setText(edit.text);
      unsentText.set(sessionId, edit.text);
      placeCaret(edit.caret);
    } else {
      const edit = takeCommand(s.id);
      setText(edit.text);
      unsentText.set(sessionId, edit.text);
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
    if (popoverShown) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        setSelected((i) => moveSelection(i, event.key === "ArrowDown" ? 1 : -1, suggestions.length));
        return;
      }
      if (event.key === "Enter" || event.key === "Tab") {
        event.preventDefault();
        const s = suggestions[Math.min(selected, suggestions.length - 1)];
        if (s) take(s);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setTrigger(null);
        return;
      }
    }
    if (event.key === "Escape" && busy) {
      event.preventDefault();
      void abortSession(sessionId);
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      if (event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      if (!sending) void send(event.ctrlKey || event.metaKey);
    }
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

  const accepts = (event: DragEvent) => Array.from(event.dataTransfer.types).some((t) => t === PATH_DRAG_TYPE || t === "Files");
  const onDragOver = (event: DragEvent) => {
    if (!accepts(event)) return;
    event.preventDefault();
    setDragging(true);
  };
  const onDragLeave = (event: DragEvent) => {
    if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
    setDragging(false);
  };
  const onDrop = (event: DragEvent) => {
    setDragging(false);
    if (!accepts(event)) return;
    event.preventDefault();
    const path = event.dataTransfer.getData(PATH_DRAG_TYPE);
    if (path) addContext({ kind: "file", path });
    else void takeImages(Array.from(event.dataTransfer.files));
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

  const activeChip = activeChipFile(includeActiveFile, activeFile, context) !== null;
  const offered = model !== undefined;
  const sendDisabled = sending || modelsError !== null || !offered || empty;
  const level = usage ? ringLevel(usage.ratio) : "";
  const arc = usage ? ringArc(usage.ratio) : null;

  return (
    <div className={dragging ? "composer dragging" : "composer"} onDragOver={onDragOver} onDragEnter={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
      {popoverShown ? (
        <div className="composer-popover" role="listbox">
          <div className="composer-popover-title">{trigger.kind === "mention" ? "Archivos" : "Comandos"}</div>
          {suggestions.map((s, i) => (
            <div key={s.id} role="option" aria-selected={i === selected} className={i === selected ? "composer-suggestion selected" : "composer-suggestion"}
              onMouseEnter={() => setSelected(i)} onMouseDown={(e) => { e.preventDefault(); take(s); }}>
              <Icon name={s.icon} />
              <span className="composer-suggestion-label">
                {highlightSegments(s.label, s.hits).map((seg, j) => (seg.hit ? <mark key={j}>{seg.text}</mark> : <span key={j}>{seg.text}</span>))}
              </span>
              <span className="composer-suggestion-description">{s.description}</span>
            </div>
          ))}
        </div>
      ) : null}
      {context.length > 0 || activeChip ? (
        <div className="composer-context">
          {activeChip && activeFile ? (
            <span className="context-chip active-file" title="El archivo abierto en el editor se manda como contexto">
              <Icon name="file" /> <span><FileName text={baseName(activeFile)} /></span> <span className="context-chip-tag">activo</span>
              <button type="button" className="context-chip-remove" title="No incluir el archivo activo" aria-label="No incluir el archivo activo"
                onClick={() => toggleActiveFile(false)}><Icon name="eye-closed" /></button>
            </span>
          ) : null}
          {context.map((item, i) => <ContextChip key={i} item={item} index={i} project={project} />)}
        </div>
      ) : null}
      <textarea ref={area} className="composer-input" rows={1} spellCheck={false} value={text}
        placeholder={busy ? COMPOSER_TEXTS.placeholderBusy : COMPOSER_TEXTS.placeholder}
        onChange={onChange} onKeyDown={onKeyDown} onClick={onSelect} onPaste={onPaste} />
      <input ref={chooser} type="file" accept="image/*" multiple hidden
        onChange={(e) => { const list = Array.from(e.target.files ?? []); e.target.value = ""; void takeImages(list); }} />
      <div className="composer-footer">
        <button type="button" className="composer-pill agent-pill" title="Modo del agente" onClick={() => void pickAgent()}>
          <Icon name={agentName === "plan" ? "checklist" : "hubot"} /> {agentName}
        </button>
        <button type="button" className="composer-pill" title="Elegir modelo" onClick={() => void pickModel()}>
          <Icon name="sparkle" /> {model ? model.name : "Conectá un proveedor"} <Icon name="chevron-down" />
        </button>
        {model && model.variants.length > 0 ? (
          <button type="button" className={variant ? "composer-pill set" : "composer-pill"} title="Esfuerzo de razonamiento" onClick={() => void pickEffort()}>
            <Icon name="lightbulb" /> {variantLabel(variant)}
          </button>
        ) : null}
        {!includeActiveFile ? (
          <button type="button" className="composer-icon" title="Volver a incluir el archivo activo" aria-label="Volver a incluir el archivo activo"
            onClick={() => toggleActiveFile(true)}><Icon name="eye" /></button>
        ) : null}
        <button type="button" className="composer-icon" title="Mencionar archivo (@)" aria-label="Mencionar archivo (@)" onClick={mention}><Icon name="mention" /></button>
        <button type="button" className="composer-icon" title="Adjuntar imagen" aria-label="Adjuntar imagen" onClick={() => chooser.current?.click()}><Icon name="attach" /></button>
        <span className="composer-spacer" />
        {usage && arc ? (
          <span className={level ? `context-ring ${level}` : "context-ring"}
            title={`Contexto usado: ${formatCount(usage.used)} de ${formatCount(usage.limit)} tokens (${formatPercent(usage.ratio)})`}>
            <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
              <circle className="context-ring-track" cx="8" cy="8" r={RING_RADIUS} fill="none" />
              <circle className="context-ring-arc" cx="8" cy="8" r={RING_RADIUS} fill="none" strokeDasharray={arc.circumference}
                strokeDashoffset={arc.offset} transform="rotate(-90 8 8)" />
            </svg>
            <span>{formatPercent(usage.ratio)}</span>
          </span>
        ) : null}
        {!compact ? (
          <span className="composer-hint">
            {busy
              ? <><Kbd keys="enter" /> en cola · <Kbd keys="ctrl+enter" /> enviar ya · <Kbd keys="escape" /> detener</>
              : <><Kbd keys="enter" /> enviar · <Kbd keys="shift+enter" /> línea</>}
          </span>
        ) : null}
        {busy ? (
          <button type="button" className="composer-send stop" title="Detener (Esc)" aria-label="Detener (Esc)" onClick={() => void abortSession(sessionId)}>
            <Icon name="debug-stop" />
          </button>
        ) : null}
        {busy && empty ? null : (
          <button type="button" className={busy ? "composer-send queue" : "composer-send"} disabled={sendDisabled}
            title={busy ? "Dejar en cola (Enter) · Ctrl+Enter para enviarlo ya" : "Enviar (Enter)"}
            aria-label={busy ? "Dejar en cola (Enter) · Ctrl+Enter para enviarlo ya" : "Enviar (Enter)"}
            onClick={(e) => void send(e.ctrlKey || e.metaKey)}>
            <Icon name={sending ? "loading" : busy ? "list-ordered" : "send"} spin={sending} />
          </button>
        )}
      </div>
    </div>
  );
}

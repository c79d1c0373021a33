// The code editor's CodeMirror set: theme, colours, key maps, languages on demand, the git gutter
// against HEAD, inline blame, the agent's flash, the selection toolbar and review diagnostics.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import {
  bracketMatching, foldGutter, foldKeymap, HighlightStyle, indentOnInput, indentUnit, LanguageDescription,
  syntaxHighlighting, type LanguageSupport,
} from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { lintGutter, setDiagnostics, type Diagnostic } from "@codemirror/lint";
import { Chunk } from "@codemirror/merge";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import {
  Compartment, EditorSelection, EditorState, Facet, RangeSet, RangeSetBuilder, RangeValue, StateEffect, StateField,
  Text, type Extension, type TransactionSpec,
} from "@codemirror/state";
import {
  crosshairCursor, Decoration, drawSelection, dropCursor, EditorView, gutter, GutterMarker, highlightActiveLine,
  highlightActiveLineGutter, highlightSpecialChars, keymap, lineNumbers, rectangularSelection, showTooltip,
  WidgetType, type DecorationSet, type KeyBinding, type Tooltip,
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";

import { keyLabel } from "../../base/keys";
import { longDate, relativeTime } from "../../base/format";
import { EDITOR_PHRASES } from "./phrases";
import { baseName } from "../../base/path";
import type { BlameLine } from "../../bridge/git";

export const PLAIN_TEXT = "Texto plano";
export const GIT_GUTTER_LIMIT = 1_500_000;
export const UNCOMMITTED_BLAME = "Vos · sin commitear";

export const languageSlot = new Compartment();
export const readOnlySlot = new Compartment();
export const wrapSlot = new Compartment();

// ---- key bindings

const DROPPED_KEYS = new Set(["Mod-l", "Mod-Alt-g", "Mod-Shift-l"]);
const keep = (bindings: readonly KeyBinding[]) => bindings.filter((b) => !b.key || !DROPPED_KEYS.has(b.key));

export const editorKeymap: readonly KeyBinding[] = [
  ...keep(closeBracketsKeymap),
  ...keep(defaultKeymap),
  ...keep(searchKeymap),
  ...keep(historyKeymap),
  ...keep(foldKeymap),
  ...keep(completionKeymap),
  { key: "Tab", run: indentMore },
  { key: "Shift-Tab", run: indentLess },
];

// ---- theme and colours

const editorTheme = EditorView.theme(
  {
    "&": { color: "var(--editor-fg)", backgroundColor: "var(--editor-bg)", fontSize: "13px", height: "100%" },
    ".cm-scroller": { fontFamily: "var(--mono)", lineHeight: "1.6" },
    ".cm-content": { padding: "6px 0 40vh", caretColor: "var(--accent-strong)" },
    ".cm-cursor, .cm-dropCursor": { borderLeft: "2px solid var(--accent-strong)" },
    "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": { backgroundColor: "rgba(110, 140, 255, 0.28)" },
    ".cm-activeLine": { backgroundColor: "rgba(255, 255, 255, 0.035)" },
    ".cm-gutters": { backgroundColor: "var(--editor-bg)", color: "var(--fg-faint)", border: "none" },
    ".cm-lineNumbers .cm-gutterElement": { padding: "0 10px 0 14px", minWidth: "44px" },
    "&.cm-focused .cm-matchingBracket": { backgroundColor: "rgba(110, 140, 255, 0.22)" },
    ".cm-searchMatch": { backgroundColor: "rgba(234, 179, 8, 0.25)" },
    ".cm-searchMatch.cm-searchMatch-selected": { backgroundColor: "rgba(234, 179, 8, 0.5)" },
    ".cm-selectionMatch": { backgroundColor: "rgba(110, 140, 255, 0.14)" },
    ".cm-tooltip, .cm-tooltip-autocomplete, .cm-panels": { backgroundColor: "var(--bg-overlay)", color: "var(--fg)", border: "1px solid var(--border-strong)" },
    // Over the workbench (which stacks up to 5) and under the page's own layers, from selects and popovers (60)
    // up to dialogs (90): CodeMirror's 500 would float the selection toolbar over a dialog, still clickable.
    ".cm-tooltip": { zIndex: 50 },
    ".cm-textfield": { backgroundColor: "var(--bg-input)", color: "var(--fg)", border: "1px solid var(--border-strong)" },
    ".cm-button": { backgroundImage: "none", backgroundColor: "var(--bg-raised)", color: "var(--fg)", border: "1px solid var(--border-strong)" },
    ".cm-button:hover, .cm-tooltip-autocomplete ul li[aria-selected]": { backgroundColor: "var(--bg-hover)" },
    ".cm-foldPlaceholder": { backgroundColor: "var(--bg-hover)", color: "var(--fg-dim)", border: "none" },
    ".cm-panel.cm-search": { fontFamily: "var(--font)", fontSize: "12px" },
    ".cm-panel.cm-search label": { color: "var(--fg-dim)" },
  },
  { dark: true },
);

const editorPhrases = EditorState.phrases.of(EDITOR_PHRASES);

// The merge view's own marks and buttons in the workbench's look: its default marks are characters
// (⦚, ⇜) that the interface's fonts may lack, so they are codicons here.
const mergeTheme = EditorView.theme(
  {
    ".cm-collapsedLines": {
      fontFamily: "var(--font)",
      fontSize: "12px",
      color: "var(--fg-dim)",
      background: "var(--bg-hover)",
      padding: "2px 10px",
    },
    ".cm-collapsedLines:hover": { color: "var(--fg)" },
    ".cm-collapsedLines:before, .cm-collapsedLines:after": {
      content: '"\\eb73"',
      fontFamily: "codicon",
      fontSize: "14px",
      verticalAlign: "middle",
    },
    ".cm-deletedChunk .cm-chunkButtons button": {
      fontFamily: "var(--font)",
      fontSize: "11px",
      padding: "1px 8px",
      borderRadius: "var(--radius)",
      border: "1px solid var(--border-strong)",
      background: "var(--bg-raised)",
      color: "var(--fg)",
    },
    ".cm-deletedChunk .cm-chunkButtons button[name=accept]": { color: "var(--success)" },
    ".cm-deletedChunk .cm-chunkButtons button[name=reject]": { color: "var(--error)" },
    ".cm-deletedChunk .cm-chunkButtons button:hover": { background: "var(--bg-hover)" },
  },
  { dark: true },
);

// The split view's revert control between the sides, with a codicon in place of its arrow character.
export function revertChunkControl(): HTMLElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "cm-merge-revert-chunk";
  const text = EDITOR_PHRASES["Revert this chunk"]!;
  button.title = text;
  button.setAttribute("aria-label", text);
  const icon = document.createElement("i");
  icon.className = "codicon codicon-discard";
  button.append(icon);
  return button;
}

export const highlightStyle = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword], color: "#c792ea" },
  { tag: [t.definitionKeyword, t.modifier], color: "#82aaff" },
  { tag: [t.name, t.deleted, t.character, t.macroName], color: "#d6deeb" },
  { tag: [t.propertyName], color: "#9cdcfe" },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.labelName], color: "#dcdcaa" },
  { tag: [t.color, t.constant(t.name), t.standard(t.name)], color: "#4fc1ff" },
  { tag: [t.definition(t.name), t.separator], color: "#d6deeb" },
  { tag: [t.typeName, t.className, t.namespace], color: "#4ec9b0" },
  { tag: [t.number, t.changed, t.annotation, t.self], color: "#b5cea8" },
  { tag: [t.bool, t.null, t.atom], color: "#569cd6" },
  { tag: [t.operator, t.escape, t.url, t.link], color: "#89ddff" },
  { tag: [t.regexp, t.special(t.string)], color: "#d16969" },
  { tag: [t.meta, t.comment], color: "#6a7d8f", fontStyle: "italic" },
  { tag: t.strong, fontWeight: "bold" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: t.link, textDecoration: "underline" },
  { tag: t.heading, fontWeight: "bold", color: "#82aaff" },
  { tag: [t.string, t.inserted], color: "#ce9178" },
  { tag: t.attributeName, color: "#9cdcfe" },
  { tag: t.tagName, color: "#4ec9b0" },
  { tag: t.variableName, color: "#d6deeb" },
  { tag: t.invalid, color: "#f44747" },
]);

// ---- languages

const loads = new Map<string, Promise<LanguageSupport | null>>();

export interface LanguageChoice {
  name: string;
  load: () => Promise<LanguageSupport | null>;
}

// One load per language for the page; a failed load stays a failure (plain text).
export function languageFor(path: string, list: readonly LanguageDescription[] = languages): LanguageChoice | null {
  const found = LanguageDescription.matchFilename(list, baseName(path));
  if (!found) return null;
  return {
    name: found.name,
    load: () => {
      let pending = loads.get(found.name);
      if (!pending) {
        pending = found.load().then((support) => support, () => null);
        loads.set(found.name, pending);
      }
      return pending;
    },
  };
}

// ---- git gutter

export type GutterKind = "added" | "modified" | "deleted";
const GUTTER_TITLES: Record<GutterKind, string> = { added: "Línea nueva", modified: "Línea modificada", deleted: "Líneas borradas" };

class GitMarker extends GutterMarker {
  constructor(readonly kind: GutterKind) {
    super();
  }
  override eq(other: GitMarker) {
    return other.kind === this.kind;
  }
  override toDOM() {
    const el = document.createElement("div");
    el.className = `cm-gg cm-gg-${this.kind}`;
    el.title = GUTTER_TITLES[this.kind];
    return el;
  }
}
const MARKERS: Record<GutterKind, GitMarker> = { added: new GitMarker("added"), modified: new GitMarker("modified"), deleted: new GitMarker("deleted") };

export interface GitGutterState {
  base: Text | null;
  // False while there is no base or base and document are past the limit.
  active: boolean;
  chunks: readonly Chunk[];
  markers: RangeSet<GutterMarker>;
}

export const setGitBase = StateEffect.define<string | null>();

const withinLimit = (base: Text | null, doc: Text) => base !== null && base.length + doc.length <= GIT_GUTTER_LIMIT;

// Line number → kind, for the chunks between base and document.
export function gutterMarks(chunks: readonly Chunk[], doc: Text): Array<[number, GutterKind]> {
  const marks: Array<[number, GutterKind]> = [];
  for (const chunk of chunks) {
    if (chunk.fromB === chunk.toB) {
      marks.push([doc.lineAt(Math.min(chunk.fromB, doc.length)).number, "deleted"]);
      continue;
    }
    const kind: GutterKind = chunk.fromA === chunk.toA ? "added" : "modified";
    const last = doc.lineAt(Math.min(chunk.endB, doc.length)).number;
    for (let n = doc.lineAt(chunk.fromB).number; n <= last; n++) marks.push([n, kind]);
  }
  return marks;
}

function markerSet(chunks: readonly Chunk[], doc: Text): RangeSet<GutterMarker> {
  const builder = new RangeSetBuilder<GutterMarker>();
  let previous = 0;
  for (const [line, kind] of gutterMarks(chunks, doc)) {
    if (line <= previous) continue;
    previous = line;
    const at = doc.line(line).from;
    builder.add(at, at, MARKERS[kind]);
  }
  return builder.finish();
}

function gutterState(base: Text | null, doc: Text, chunks: readonly Chunk[] | null): GitGutterState {
  if (!withinLimit(base, doc)) return { base, active: false, chunks: [], markers: RangeSet.empty };
  const built = chunks ?? Chunk.build(base!, doc);
  return { base, active: true, chunks: built, markers: markerSet(built, doc) };
}

export const gitGutterField = StateField.define<GitGutterState>({
  create: () => ({ base: null, active: false, chunks: [], markers: RangeSet.empty }),
  update(value, tr) {
    for (const effect of tr.effects) {
      if (effect.is(setGitBase)) return gutterState(effect.value === null ? null : Text.of(effect.value.split("\n")), tr.newDoc, null);
    }
    if (!tr.docChanged || value.base === null) return value;
    if (!withinLimit(value.base, tr.newDoc)) return value.active ? gutterState(value.base, tr.newDoc, null) : value;
    if (!value.active) return gutterState(value.base, tr.newDoc, null);
    return gutterState(value.base, tr.newDoc, Chunk.updateB(value.chunks, value.base, tr.newDoc, tr.changes));
  },
});

const gitGutter = [
  gitGutterField,
  gutter({ class: "cm-git-gutter", markers: (view) => view.state.field(gitGutterField).markers }),
];

// ---- inline blame

class BlameValue extends RangeValue {
  constructor(readonly record: BlameLine) {
    super();
  }
  override eq(other: RangeValue) {
    return other instanceof BlameValue && other.record === this.record;
  }
}

export interface BlameState {
  records: RangeSet<BlameValue>;
  loaded: boolean;
  enabled: boolean;
}

export const setBlame = StateEffect.define<BlameLine[] | null>();
export const setBlameEnabled = StateEffect.define<boolean>();

export const blameField = StateField.define<BlameState>({
  create: () => ({ records: RangeSet.empty, loaded: false, enabled: true }),
  update(value, tr) {
    let next = tr.docChanged ? { ...value, records: value.records.map(tr.changes) } : value;
    for (const effect of tr.effects) {
      if (effect.is(setBlameEnabled)) next = { ...next, enabled: effect.value };
      if (effect.is(setBlame)) {
        const builder = new RangeSetBuilder<BlameValue>();
        const doc = tr.newDoc;
        const sorted = [...(effect.value ?? [])].sort((a, b) => a.line - b.line);
        let previous = 0;
        for (const record of sorted) {
          if (record.line < 1 || record.line > doc.lines || record.line === previous) continue; // outside the text
          previous = record.line;
          const at = doc.line(record.line).from;
          builder.add(at, at, new BlameValue(record));
        }
        next = { ...next, records: builder.finish(), loaded: effect.value !== null };
      }
    }
    return next;
  },
});

export const blameClickFacet = Facet.define<(hash: string) => void, ((hash: string) => void) | null>({
  combine: (values) => values[0] ?? null,
});

// The text and tooltip of the blame note for a record (none: a line not committed yet).
export function blameText(record: BlameLine | null, now = Date.now()): { text: string; title: string | null } {
  if (!record || /^0+$/.test(record.hash)) return { text: UNCOMMITTED_BLAME, title: null };
  const author = record.author || "desconocido";
  const who = record.email ? `${author} <${record.email}>` : author;
  return {
    text: `${author}, ${relativeTime(record.time * 1000, now)} · ${record.subject}`,
    title: `${record.subject}\n\n${who}\n${longDate(record.time * 1000)}\n${record.hash.slice(0, 10)}\n\nClic para ver el commit`,
  };
}

class BlameWidget extends WidgetType {
  constructor(readonly record: BlameLine | null) {
    super();
  }
  override eq(other: BlameWidget) {
    return other.record === this.record;
  }
  override toDOM(view: EditorView) {
    const el = document.createElement("span");
    const { text, title } = blameText(this.record);
    el.className = "cm-inline-blame";
    el.textContent = text;
    if (title) el.title = title;
    const click = view.state.facet(blameClickFacet);
    const record = this.record;
    if (click && record && title) {
      el.classList.add("clickable");
      el.addEventListener("mousedown", (e) => {
        e.preventDefault();
        click(record.hash);
      });
    }
    return el;
  }
  override ignoreEvent() {
    return false;
  }
}

function blameDecorations(state: EditorState): DecorationSet {
  const blame = state.field(blameField);
  const { anchor, head } = state.selection.main;
  if (!blame.enabled || !blame.loaded) return Decoration.none;
  const line = state.doc.lineAt(head);
  if (state.doc.lineAt(anchor).number !== line.number) return Decoration.none;
  let record: BlameLine | null = null;
  blame.records.between(line.from, line.from, (from, _to, value) => {
    if (from === line.from) record = value.record;
  });
  return Decoration.set([Decoration.widget({ widget: new BlameWidget(record), side: 1 }).range(line.to)]);
}

const inlineBlame = [blameField, EditorView.decorations.compute(["doc", "selection", blameField], blameDecorations)];

// ---- agent flash

export const flashLines = StateEffect.define<Array<{ from: number; to: number }>>();
export const clearFlash = StateEffect.define<null>();
const flashMark = Decoration.line({ class: "cm-agent-flash" });

export const flashField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = value.map(tr.changes);
    for (const effect of tr.effects) {
      if (effect.is(clearFlash)) next = Decoration.none;
      if (effect.is(flashLines)) {
        const starts = new Set<number>();
        for (const { from, to } of effect.value) {
          // the last character's line: an insertion ending in a line break doesn't mark the next line
          const last = tr.newDoc.lineAt(Math.min(to > from ? to - 1 : to, tr.newDoc.length)).number;
          for (let n = tr.newDoc.lineAt(Math.min(from, tr.newDoc.length)).number; n <= last; n++) starts.add(tr.newDoc.line(n).from);
        }
        next = next.update({ add: [...starts].sort((a, b) => a - b).map((at) => flashMark.range(at)) });
      }
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// ---- selection toolbar

export interface SelectionAction {
  icon: string;
  label: string;
  hint?: string;
  run: (view: EditorView) => void;
}

const selectionActionsFacet = Facet.define<SelectionAction[], SelectionAction[]>({ combine: (values) => values.flat() });

export function selectionTooltip(state: EditorState): Tooltip | null {
  const actions = state.facet(selectionActionsFacet);
  const ranges = state.selection.ranges;
  if (actions.length === 0 || ranges.length !== 1) return null;
  const range = ranges[0]!;
  if (range.to - range.from < 2) return null;
  const above = range.head < range.anchor;
  return {
    pos: range.head,
    above,
    arrow: false,
    create: (view) => {
      const dom = document.createElement("div");
      dom.className = "cm-selection-actions";
      dom.style.margin = above ? "0 0 6px" : "6px 0 0";
      for (const action of actions) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "cm-selection-action";
        const icon = document.createElement("i");
        icon.className = `codicon codicon-${action.icon}`;
        button.append(icon, document.createTextNode(` ${action.label}`));
        if (action.hint) {
          const hint = document.createElement("span");
          hint.className = "cm-selection-hint";
          hint.textContent = keyLabel(action.hint);
          button.append(hint);
        }
        button.addEventListener("mousedown", (e) => e.preventDefault());
        button.addEventListener("click", () => action.run(view));
        dom.append(button);
      }
      return { dom };
    },
  };
}

const selectionToolbarField = StateField.define<Tooltip | null>({
  create: selectionTooltip,
  update: (value, tr) => (tr.docChanged || tr.selection ? selectionTooltip(tr.state) : value),
  provide: (field) => showTooltip.from(field),
});

export const selectionActions = (actions: SelectionAction[]): Extension => [selectionActionsFacet.of(actions), selectionToolbarField];

// ---- review findings

export interface ReviewFinding {
  line?: number;
  severity: "alta" | "media" | "baja";
  title: string;
  detail?: string;
}

const SEVERITIES = { alta: "error", media: "warning", baja: "info" } as const;

export function findingDiagnostics(doc: Text, findings: readonly ReviewFinding[]): Diagnostic[] {
  return findings.flatMap((f) => {
    if (f.line === undefined) return [];
    const line = doc.line(Math.max(1, Math.min(f.line, doc.lines)));
    return [{ from: line.from, to: line.to, severity: SEVERITIES[f.severity], source: "Revisión IA", message: f.detail ? `${f.title}\n\n${f.detail}` : f.title }];
  });
}

export const reviewDiagnostics = (state: EditorState, findings: readonly ReviewFinding[]): TransactionSpec =>
  setDiagnostics(state, findingDiagnostics(state.doc, findings));

// ---- the set

export interface ExtensionOptions {
  indent: string;
  readOnly?: boolean;
  extra?: Extension;
}

export function editorExtensions({ indent, readOnly = false, extra = [] }: ExtensionOptions): Extension {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    foldGutter({ openText: "▾", closedText: "▸" }),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    syntaxHighlighting(highlightStyle, { fallback: true }),
    bracketMatching(),
    closeBrackets(),
    autocompletion({ activateOnTyping: true, maxRenderedOptions: 40 }),
    rectangularSelection(),
    crosshairCursor(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    search({ top: true }),
    editorPhrases,
    indentUnit.of(indent),
    EditorState.tabSize.of(indent === "\t" ? 4 : indent.length),
    keymap.of(editorKeymap),
    languageSlot.of([]),
    readOnlySlot.of(EditorState.readOnly.of(readOnly)),
    wrapSlot.of([]),
    editorTheme,
    gitGutter,
    inlineBlame,
    flashField,
    extra,
  ];
}

export interface DiffEditorOptions {
  editable: boolean;
  language?: LanguageSupport | null;
}

const diffKeymap: readonly KeyBinding[] = [...keep(defaultKeymap), ...keep(searchKeymap)];

// Each side of a diff editor: the file editor's look, keys and search, without its gutters, blame or
// completion; only an editable side keeps an undo history.
export function diffEditorExtensions({ editable, language = null }: DiffEditorOptions): Extension {
  return [
    lineNumbers(),
    highlightSpecialChars(),
    drawSelection(),
    syntaxHighlighting(highlightStyle, { fallback: true }),
    editorTheme,
    mergeTheme,
    highlightSelectionMatches(),
    search({ top: true }),
    editorPhrases,
    editable ? [history(), keymap.of([...diffKeymap, ...keep(historyKeymap)])] : [keymap.of(diffKeymap), EditorState.readOnly.of(true), EditorView.editable.of(false)],
    language ?? [],
  ];
}

// File buffers add the diagnostics gutter, the blame click and the selection actions.
export function fileExtras(onBlameClick: (hash: string) => void, actions: SelectionAction[]): Extension {
  return [lintGutter(), blameClickFacet.of(onBlameClick), selectionActions(actions)];
}

export const lineWrap = (on: boolean): Extension => (on ? EditorView.lineWrapping : []);

// ---- positions

// Selection for a 1-based line and column, clamped to the document.
export function positionRange(doc: Text, line: number, column = 1, endLine?: number, endColumn?: number): { anchor: number; head: number } {
  const at = (n: number) => doc.line(Math.max(1, Math.min(Math.floor(n) || 1, doc.lines)));
  const start = at(line);
  const anchor = start.from + Math.min(Math.max(0, column - 1), start.length);
  if (endLine === undefined) return { anchor, head: anchor };
  const end = at(endLine);
  const head = endColumn === undefined ? end.to : end.from + Math.min(Math.max(0, endColumn - 1), end.length);
  return { anchor, head };
}

export function goToPosition(view: EditorView, line: number, column = 1, endLine?: number, endColumn?: number): void {
  const { anchor, head } = positionRange(view.state.doc, line, column, endLine, endColumn);
  view.dispatch({
    selection: EditorSelection.single(anchor, head),
    effects: EditorView.scrollIntoView(anchor, { y: "start", yMargin: view.dom.clientHeight / 3 }),
  });
  view.focus();
}

// The chat item for the view's selection: the whole file when nothing is selected.
export function selectionContext(state: EditorState, path: string) {
  const range = state.selection.main;
  if (range.empty) return { kind: "file" as const, path };
  const startLine = state.doc.lineAt(range.from).number;
  let endLine = state.doc.lineAt(range.to).number;
  if (endLine > startLine && state.doc.line(endLine).from === range.to) endLine--;
  return { kind: "selection" as const, path, startLine, endLine, text: state.sliceDoc(range.from, range.to) };
}

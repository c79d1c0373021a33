// Markdown to clean HTML for agent answers, pull-request texts and findings. The text may come from
// strangers, so the page's own controls (run, copy, open a file, external link) and classes are kept only
// on elements this renderer made in this render: they carry a random token that raw HTML cannot guess.

import DOMPurify from "dompurify";
import { Marked, type Tokens } from "marked";
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";

import { pathKey, pathRules } from "../../base/path";

const LANGUAGES: [string, Parameters<typeof hljs.registerLanguage>[1], string[]][] = [
  ["typescript", typescript, ["ts", "tsx"]],
  ["javascript", javascript, ["js", "jsx"]],
  ["json", json, []],
  ["bash", bash, ["sh", "shell"]],
  ["python", python, ["py"]],
  ["css", css, []],
  ["xml", xml, ["html"]],
  ["markdown", markdown, ["md"]],
  ["yaml", yaml, ["yml"]],
  ["diff", diff, []],
  ["rust", rust, ["rs"]],
  ["go", go, []],
  ["sql", sql, []],
  ["powershell", powershell, ["ps1", "pwsh"]],
];
for (const [name, language, aliases] of LANGUAGES) {
  hljs.registerLanguage(name, language);
  hljs.registerAliases(aliases, { languageName: name });
}

// No Linux shell runs "cmd" or "bat" blocks, so they only get "Copiar".
export const RUN_LANGUAGES = new Set(["bash", "sh", "shell", "powershell", "ps1", "pwsh", "console"]);

export const MARKDOWN_TEXTS = {
  copy: "Copiar",
  copied: "¡Copiado!",
  run: "Ejecutar",
  noLanguage: "código",
  openInEditor: "Abrir en el editor",
};

const TRUST_ATTR = "data-pm-trust";
const ACTION_ATTRS = ["data-run", "data-copy", "data-open-path", "data-external"];
// Raw HTML could restyle or cover the app's own cards with these.
// A dialog is drawn out of the flow, over whatever follows it.
const NEVER_TAGS = ["style", "form", "textarea", "select", "iframe", "object", "embed", "frame", "frameset", "link", "meta", "base", "dialog"];
// Made by the renderer only (code buttons, task-list boxes); from raw HTML they are dropped.
const RENDERER_ONLY_TAGS = new Set(["button", "input"]);

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// An optional drive letter, a path of safe characters, an extension, and ":line" / ":line:column".
const REFERENCE = /^(?:[A-Za-z]:)?[A-Za-z0-9_@.\-/\\]+\.[A-Za-z0-9]{1,8}(?::(\d+)(?::(\d+))?)?$/;

export interface FileReference {
  path: string;
  line?: number;
  column?: number;
}

export function parseReference(text: string): FileReference | null {
  const match = REFERENCE.exec(text);
  if (!match) return null;
  const path = text.replace(/(?::\d+){1,2}$/, "");
  const ref: FileReference = { path };
  if (match[1] !== undefined) ref.line = Number(match[1]);
  if (match[2] !== undefined) ref.column = Number(match[2]);
  return ref;
}

/** The project's relative file paths, keyed the way this system compares paths. */
export interface PathIndex {
  keys: Set<string>;
  project: string | null;
}

export function makePathIndex(files: readonly string[], project: string | null): PathIndex {
  return { keys: new Set(files.map((f) => pathKey(f))), project };
}

export function isKnownFile(reference: string, index: PathIndex): boolean {
  const ref = parseReference(reference);
  if (!ref) return false;
  let path = pathRules.backslashIsSeparator ? ref.path.replace(/\\/g, "/") : ref.path;
  if (path.startsWith("./")) path = path.slice(2);
  const key = pathKey(path);
  if (index.keys.has(key)) return true;
  if (index.project) {
    const prefix = pathKey(index.project).replace(/\/+$/, "") + "/";
    if (key.startsWith(prefix) && index.keys.has(key.slice(prefix.length))) return true;
  }
  return false;
}

export interface RenderedMarkdown {
  html: string;
  /** The text of each code block, by the index its buttons carry. */
  codes: string[];
}

// Random words drawn ahead, four to a token and each used once: a streamed update renders twice, and
// asking the system for a few bytes at a time cost more than drawing a short tail.
const randomWords = new Uint32Array(256);
let randomAt = randomWords.length;

function randomToken(): string {
  if (randomAt + 4 > randomWords.length) {
    crypto.getRandomValues(randomWords);
    randomAt = 0;
  }
  let token = "";
  for (let i = 0; i < 4; i++) token += randomWords[randomAt++]!.toString(16).padStart(8, "0");
  return token;
}

// While an answer streams, every finished block comes round again with each delta: colour it once.
const HIGHLIGHT_CACHE = 256;
const highlighted = new Map<string, string>();

function highlight(code: string, language: string): string {
  if (!language || !hljs.getLanguage(language)) return escapeHtml(code);
  const key = `${language}\u0000${code}`;
  const known = highlighted.get(key);
  if (known !== undefined) return known;
  let html: string;
  try {
    html = hljs.highlight(code, { language, ignoreIllegals: true }).value;
  } catch {
    html = escapeHtml(code);
  }
  if (highlighted.size >= HIGHLIGHT_CACHE) highlighted.delete(highlighted.keys().next().value!);
  highlighted.set(key, html);
  return html;
}

const icon = (name: string, trust: string) => `<i class="codicon codicon-${name}" aria-hidden="true" ${trust}></i>`;

// highlight.js writes only `<span class="...">` around escaped text, so every tag it made is found this way.
const trustSpans = (html: string, trust: string) => html.replaceAll('<span class="', `<span ${trust} class="`);

/** How far the text is trusted: outside text (pull requests, reviews) gets no run buttons and no remote images. */
export interface MarkdownOptions {
  untrusted?: boolean;
}

const TRUSTED: MarkdownOptions = Object.freeze({});

// What one render writes into: its token, its code list, the project's files and the trust level. One
// parser serves every render (building one costs as much as drawing a streamed tail); rendering is
// synchronous, so the context is set around each call.
interface RenderContext {
  trust: string;
  codes: string[];
  index: PathIndex;
  options: MarkdownOptions;
}

let context: RenderContext | null = null;

function current(): RenderContext {
  if (!context) throw new Error("markdown rendered outside a render");
  return context;
}

const renderer = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    code({ text, lang }: Tokens.Code) {
      const { trust, codes, options } = current();
      const language = (lang ?? "").trim().split(/\s+/)[0]?.toLowerCase() ?? "";
      const at = codes.push(text) - 1;
      const label = escapeHtml(language || MARKDOWN_TEXTS.noLanguage);
      const run = RUN_LANGUAGES.has(language) && !options.untrusted
        ? `<button type="button" class="code-action" data-run="${at}" ${trust}>${icon("play", trust)}<span>${MARKDOWN_TEXTS.run}</span></button>`
        : "";
      const copy = `<button type="button" class="code-action" data-copy="${at}" ${trust}>${icon("copy", trust)}<span>${MARKDOWN_TEXTS.copy}</span></button>`;
      const langClass = language ? ` language-${escapeHtml(language)}` : "";
      return `<div class="code-block" ${trust}><div class="code-head" ${trust}><span class="code-lang" ${trust}>${label}</span>`
        + `<span class="code-actions" ${trust}>${run}${copy}</span></div>`
        + `<pre><code class="hljs${langClass}" ${trust}>${trustSpans(highlight(text, language), trust)}</code></pre></div>`;
    },
    codespan({ text }: Tokens.Codespan) {
      const { trust, index } = current();
      if (isKnownFile(text, index)) {
        return `<code class="md-path" data-open-path="${escapeHtml(text)}" title="${MARKDOWN_TEXTS.openInEditor}" ${trust}>${escapeHtml(text)}</code>`;
      }
      return `<code>${escapeHtml(text)}</code>`;
    },
    link(this: { parser: { parseInline(tokens: Tokens.Generic[]): string } }, { href, title, tokens }: Tokens.Link) {
      const { trust } = current();
      const inner = this.parser.parseInline(tokens);
      const titled = title ? ` title="${escapeHtml(title)}"` : "";
      return `<a href="${escapeHtml(href)}"${titled} data-external="" target="_blank" rel="noreferrer" ${trust}>${inner}</a>`;
    },
    checkbox({ checked }: Tokens.Checkbox) {
      return `<input type="checkbox" disabled=""${checked ? ' checked=""' : ""} ${current().trust}> `;
    },
  },
});

/** Renders with a fresh token; `draw` gets the parser and the attribute that marks the renderer's own elements. */
function withRender(codes: string[], index: PathIndex, options: MarkdownOptions, draw: (marked: Marked) => string): { html: string; token: string } {
  const token = randomToken();
  const outer = context;
  context = { trust: `${TRUST_ATTR}="${token}"`, codes, index, options };
  try {
    return { html: draw(renderer), token };
  } finally {
    context = outer;
  }
}

// Elements and attributes that fetch an address when shown, besides <img src>.
const FETCHING_TAGS = ["video", "audio", "source", "track", "picture", "image", "feimage", "use"];
const FETCHING_ATTRS = ["srcset", "poster", "background", "xlink:href"];

const isDataUrl = (src: string) => /^data:/i.test(src.trim());

// A remote image in outside text would tell its author that, and what, the page read: it becomes a link
// to the address (the anchor handler opens it in the browser on click).
function imagesAsLinks(body: HTMLElement): void {
  for (const img of Array.from(body.querySelectorAll("img"))) {
    const src = img.getAttribute("src") ?? "";
    if (isDataUrl(src)) continue;
    if (src === "") {
      img.remove();
      continue;
    }
    const link = body.ownerDocument.createElement("a");
    link.setAttribute("href", src);
    link.setAttribute("class", "md-remote-image");
    link.setAttribute("rel", "noreferrer");
    link.textContent = img.getAttribute("alt") || src;
    img.replaceWith(link);
  }
}

type Purifier = ReturnType<typeof DOMPurify>;
const purifiers = new Map<boolean, Purifier>();

// One purifier per trust level with its rules set once, and no hooks: rules handed to every call are parsed
// again, and a hook makes every call copy the allowed tags and attributes, each costing more than cleaning
// a streamed tail. The app's own rules run on the cleaned tree instead (keepOwn).
function getPurifier(untrusted: boolean): Purifier {
  const known = purifiers.get(untrusted);
  if (known) return known;
  const p = DOMPurify(window);
  p.setConfig({
    // Other data attributes are how the app's own views are found (`[data-session]`, `[data-tool]`).
    ALLOW_DATA_ATTR: false,
    ADD_ATTR: ["target", TRUST_ATTR, ...ACTION_ATTRS],
    FORBID_TAGS: untrusted ? [...NEVER_TAGS, ...FETCHING_TAGS] : NEVER_TAGS,
    // An id or name would shadow the page's own (`getElementById`, `document.<name>`); the renderer sets neither.
    FORBID_ATTR: untrusted ? ["style", "id", "name", ...FETCHING_ATTRS] : ["style", "id", "name"],
    RETURN_DOM: true,
  });
  purifiers.set(untrusted, p);
  return p;
}

const OWN_ATTRS = ["class", ...ACTION_ATTRS];
// Everything the rules below touch, found in one walk of the tree.
const RULED = [TRUST_ATTR, ...OWN_ATTRS].map((name) => `[${name}]`).concat([...RENDERER_ONLY_TAGS], "template").join(", ");

// Only an element carrying this render's token was made by the renderer. On any other a class would take
// the app's own look (a bar fixed over the composer, a full-screen cover) and the controls would act, so
// they go; a button or input gives way to its content, which stays readable.
function keepOwn(root: ParentNode, token: string): void {
  for (const el of Array.from(root.querySelectorAll(RULED))) {
    const made = token !== "" && el.getAttribute(TRUST_ATTR) === token;
    el.removeAttribute(TRUST_ATTR);
    // A template's content is a tree of its own the walk does not enter.
    if (el.localName === "template") keepOwn((el as HTMLTemplateElement).content, token);
    if (made) continue;
    for (const name of OWN_ATTRS) el.removeAttribute(name);
    if (RENDERER_ONLY_TAGS.has(el.localName)) el.replaceWith(...Array.from(el.childNodes));
  }
}

export function cleanHtml(html: string, token: string, options: MarkdownOptions = TRUSTED): string {
  const untrusted = !!options.untrusted;
  const body = getPurifier(untrusted).sanitize(html) as unknown as HTMLElement | null;
  if (!body) return "";
  keepOwn(body, token);
  if (untrusted) imagesAsLinks(body);
  return body.innerHTML;
}

export function renderMarkdown(text: string, index: PathIndex = makePathIndex([], null), options: MarkdownOptions = TRUSTED): RenderedMarkdown {
  const codes: string[] = [];
  const { html, token } = withRender(codes, index, options, (marked) => marked.parse(text, { async: false }) as string);
  return { html: cleanHtml(html, token, options), codes };
}

/**
 * A text that grows at its end (a streamed answer) drawn in time proportional to what changed: the
 * blocks before the last one cannot change any more, so they are parsed, coloured and cleaned once; only
 * the open tail goes through the renderer again. `finished` and `tail` joined give what `renderMarkdown`
 * gives for the whole text.
 */
export interface StreamedMarkdown {
  text: string;
  index: PathIndex;
  options: MarkdownOptions;
  /** Length of the text the finished blocks cover. */
  done: number;
  finished: string;
  /** The code blocks' texts of the finished blocks; the tail's follow them. */
  finishedCodes: string[];
  tail: string;
  codes: string[];
  /** The text holds a reference definition, so it was drawn whole. */
  whole: boolean;
}

// A reference definition anywhere changes links before it, so such a text is drawn whole every time.
const REFERENCE_DEFINITION = /^ {0,3}\[[^\]]+\]:/m;

// The same test as `startsWith`, several times faster on long texts: equality compares memory at once.
const beginsWith = (text: string, prefix: string) => text.length >= prefix.length && text.slice(0, prefix.length) === prefix;

// Where a definition the grown text holds could begin when the text before it (`previous`) held none: it
// ends at the old end or after, and no "]" comes between its "[" and its own, so its line starts no earlier
// than the line of the last "]" before the old end. Scanning only from there keeps an update's cost off
// the answer's length.
function definitionsFrom(previous: StreamedMarkdown | null, grows: boolean, text: string): number {
  if (previous === null || !grows || previous.whole || previous.text.length < 2) return 0;
  const closed = previous.text.lastIndexOf("]", previous.text.length - 2);
  return closed < 0 ? 0 : text.lastIndexOf("\n", closed) + 1;
}

const lexer = new Marked({ gfm: true, breaks: true });

function renderTokens(tokens: Tokens.Generic[], codes: string[], index: PathIndex, options: MarkdownOptions): string {
  if (tokens.length === 0) return "";
  const list = Object.assign(tokens, { links: {} });
  const { html, token } = withRender(codes, index, options, (marked) => marked.parser(list as never));
  return cleanHtml(html, token, options);
}

function holdsHtml(token: Tokens.Generic): boolean {
  if (token.type === "html") return true;
  const children = [...((token.tokens as Tokens.Generic[] | undefined) ?? []), ...((token.items as Tokens.Generic[] | undefined) ?? [])];
  const cells = token.type === "table" ? [...(token.header as Tokens.Generic[]), ...(token.rows as Tokens.Generic[][]).flat()] : [];
  return children.some(holdsHtml) || cells.some(holdsHtml);
}

/** The next state for `text`, and whether the finished blocks only grew by `added` (else draw all anew). */
export function streamMarkdown(
  previous: StreamedMarkdown | null, text: string, index: PathIndex, options: MarkdownOptions = TRUSTED,
): { next: StreamedMarkdown; added: string | null } {
  const grows = previous !== null && beginsWith(text, previous.text);
  const from = definitionsFrom(previous, grows, text);
  if (REFERENCE_DEFINITION.test(from === 0 ? text : text.slice(from))) {
    const whole = renderMarkdown(text, index, options);
    return { next: { text, index, options, done: 0, finished: "", finishedCodes: [], tail: whole.html, codes: whole.codes, whole: true }, added: null };
  }
  const extends_ = previous !== null && previous.index === index && !previous.options.untrusted === !options.untrusted
    && (grows || beginsWith(text, previous.text.slice(0, previous.done)));
  const base = extends_ ? previous : { text: "", index, options, done: 0, finished: "", finishedCodes: [], tail: "", codes: [], whole: false };
  const tokens = lexer.lexer(text.slice(base.done)) as unknown as Tokens.Generic[];
  // Everything before the last block that is not blank space is finished: a later line can no longer
  // join it (a loose list item or an indented code line after blank lines joins the last one).
  let open = tokens.length;
  while (open > 0 && tokens[open - 1]!.type === "space") open--;
  open = Math.max(0, open - 1);
  // Raw HTML may open an element that takes in the blocks after it, so it and what follows stay open.
  const html = tokens.findIndex(holdsHtml);
  if (html >= 0) open = Math.min(open, html);
  const finishedCodes = [...base.finishedCodes];
  const added = renderTokens(tokens.slice(0, open), finishedCodes, index, options);
  const done = base.done + tokens.slice(0, open).reduce((n, t) => n + t.raw.length, 0);
  const codes = [...finishedCodes];
  const tail = renderTokens(tokens.slice(open), codes, index, options);
  const next = { text, index, options, done, finished: base.finished + added, finishedCodes, tail, codes, whole: false };
  return { next, added: extends_ ? added : null };
}

/** Inside the desktop program only these go to the system opener; nothing else opens. */
export function isOpenableUrl(href: string): boolean {
  try {
    const scheme = new URL(href).protocol;
    return scheme === "http:" || scheme === "https:" || scheme === "mailto:" || scheme === "tel:";
  } catch {
    return false;
  }
}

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

function randomToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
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

function makeMarked(token: string, codes: string[], index: PathIndex, options: MarkdownOptions): Marked {
  const trust = `${TRUST_ATTR}="${token}"`;
  return new Marked({
    gfm: true,
    breaks: true,
    renderer: {
      code({ text, lang }: Tokens.Code) {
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
        if (isKnownFile(text, index)) {
          return `<code class="md-path" data-open-path="${escapeHtml(text)}" title="${MARKDOWN_TEXTS.openInEditor}" ${trust}>${escapeHtml(text)}</code>`;
        }
        return `<code>${escapeHtml(text)}</code>`;
      },
      link(this: { parser: { parseInline(tokens: Tokens.Generic[]): string } }, { href, title, tokens }: Tokens.Link) {
        const inner = this.parser.parseInline(tokens);
        const titled = title ? ` title="${escapeHtml(title)}"` : "";
        return `<a href="${escapeHtml(href)}"${titled} data-external="" target="_blank" rel="noreferrer" ${trust}>${inner}</a>`;
      },
      checkbox({ checked }: Tokens.Checkbox) {
        return `<input type="checkbox" disabled=""${checked ? ' checked=""' : ""} ${trust}> `;
      },
    },
  });
}

type Purifier = ReturnType<typeof DOMPurify>;
let purifier: Purifier | null = null;
let currentToken = "";
let trusted = new WeakSet<Node>();

function getPurifier(): Purifier {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook("uponSanitizeElement", (node, data) => {
    if (!(node instanceof window.Element)) return;
    const isTrusted = currentToken !== "" && node.getAttribute(TRUST_ATTR) === currentToken;
    node.removeAttribute(TRUST_ATTR);
    if (isTrusted) {
      trusted.add(node);
      return;
    }
    if (RENDERER_ONLY_TAGS.has(data.tagName)) {
      // Keep the text readable: the children move after the element, where the walk still visits them.
      const parent = node.parentNode;
      if (parent) {
        while (node.lastChild) parent.insertBefore(node.lastChild, node.nextSibling);
        parent.removeChild(node);
      }
    }
  });
  p.addHook("uponSanitizeAttribute", (node, data) => {
    // An id or name would shadow the page's own (`getElementById`, `document.<name>`); the renderer sets neither.
    if (data.attrName === "id" || data.attrName === "name") data.keepAttr = false;
    // A class from raw HTML would take the app's own look: a bar fixed over the composer, a full-screen cover.
    else if ((data.attrName === "class" || ACTION_ATTRS.includes(data.attrName)) && !trusted.has(node)) data.keepAttr = false;
  });
  purifier = p;
  return p;
}

// Elements and attributes that fetch an address when shown, besides <img src>.
const FETCHING_TAGS = ["video", "audio", "source", "track", "picture", "image", "feimage", "use"];
const FETCHING_ATTRS = ["srcset", "poster", "background", "xlink:href"];

const isDataUrl = (src: string) => /^data:/i.test(src.trim());

// A remote image in outside text would tell its author that, and what, the page read: it becomes a link
// to the address (the anchor handler opens it in the browser on click).
function imagesAsLinks(html: string): string {
  const template = document.createElement("template");
  template.innerHTML = html;
  for (const img of Array.from(template.content.querySelectorAll("img"))) {
    const src = img.getAttribute("src") ?? "";
    if (isDataUrl(src)) continue;
    if (src === "") {
      img.remove();
      continue;
    }
    const link = document.createElement("a");
    link.setAttribute("href", src);
    link.setAttribute("class", "md-remote-image");
    link.setAttribute("rel", "noreferrer");
    link.textContent = img.getAttribute("alt") || src;
    img.replaceWith(link);
  }
  return template.innerHTML;
}

export function cleanHtml(html: string, token: string, options: MarkdownOptions = TRUSTED): string {
  const p = getPurifier();
  currentToken = token;
  trusted = new WeakSet();
  try {
    const clean = p.sanitize(html, {
      // Other data attributes are how the app's own views are found (`[data-session]`, `[data-tool]`).
      ALLOW_DATA_ATTR: false,
      ADD_ATTR: ["target", ...ACTION_ATTRS],
      FORBID_TAGS: options.untrusted ? [...NEVER_TAGS, ...FETCHING_TAGS] : NEVER_TAGS,
      FORBID_ATTR: options.untrusted ? ["style", ...FETCHING_ATTRS] : ["style"],
    }) as string;
    return options.untrusted ? imagesAsLinks(clean) : clean;
  } finally {
    currentToken = "";
    trusted = new WeakSet();
  }
}

export function renderMarkdown(text: string, index: PathIndex = makePathIndex([], null), options: MarkdownOptions = TRUSTED): RenderedMarkdown {
  const token = randomToken();
  const codes: string[] = [];
  const html = makeMarked(token, codes, index, options).parse(text, { async: false }) as string;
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
}

// A reference definition anywhere changes links before it, so such a text is drawn whole every time.
const REFERENCE_DEFINITION = /^ {0,3}\[[^\]]+\]:/m;

const lexer = new Marked({ gfm: true, breaks: true });

function renderTokens(tokens: Tokens.Generic[], codes: string[], index: PathIndex, options: MarkdownOptions): string {
  if (tokens.length === 0) return "";
  const token = randomToken();
  const list = Object.assign(tokens, { links: {} });
  return cleanHtml(makeMarked(token, codes, index, options).parser(list as never), token, options);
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
  if (REFERENCE_DEFINITION.test(text)) {
    const whole = renderMarkdown(text, index, options);
    return { next: { text, index, options, done: 0, finished: "", finishedCodes: [], tail: whole.html, codes: whole.codes }, added: null };
  }
  const extends_ = previous !== null && previous.index === index && !previous.options.untrusted === !options.untrusted && text.startsWith(previous.text.slice(0, previous.done));
  const base = extends_ ? previous : { text: "", index, options, done: 0, finished: "", finishedCodes: [], tail: "", codes: [] };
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
  const next = { text, index, options, done, finished: base.finished + added, finishedCodes, tail, codes };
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

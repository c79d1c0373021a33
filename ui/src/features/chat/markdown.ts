// Markdown to clean HTML for agent answers, pull-request texts and findings. The text may come from
// strangers, so the page's own controls (run, copy, open a file, external link) are recognised only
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
const NEVER_TAGS = ["style", "form", "textarea", "select", "iframe", "object", "embed", "frame", "frameset", "link", "meta", "base"];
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

const ICON = (name: string) => `<i class="codicon codicon-${name}" aria-hidden="true"></i>`;

function makeMarked(token: string, codes: string[], index: PathIndex): Marked {
  const trust = `${TRUST_ATTR}="${token}"`;
  return new Marked({
    gfm: true,
    breaks: true,
    renderer: {
      code({ text, lang }: Tokens.Code) {
        const language = (lang ?? "").trim().split(/\s+/)[0]?.toLowerCase() ?? "";
        const at = codes.push(text) - 1;
        const label = escapeHtml(language || MARKDOWN_TEXTS.noLanguage);
        const run = RUN_LANGUAGES.has(language)
          ? `<button type="button" class="code-action" data-run="${at}" ${trust}>${ICON("play")}<span>${MARKDOWN_TEXTS.run}</span></button>`
          : "";
        const copy = `<button type="button" class="code-action" data-copy="${at}" ${trust}>${ICON("copy")}<span>${MARKDOWN_TEXTS.copy}</span></button>`;
        const langClass = language ? ` language-${escapeHtml(language)}` : "";
        return `<div class="code-block"><div class="code-head"><span class="code-lang">${label}</span>`
          + `<span class="code-actions">${run}${copy}</span></div>`
          + `<pre><code class="hljs${langClass}">${highlight(text, language)}</code></pre></div>`;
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
    if (ACTION_ATTRS.includes(data.attrName) && !trusted.has(node)) data.keepAttr = false;
  });
  purifier = p;
  return p;
}

export function cleanHtml(html: string, token: string): string {
  const p = getPurifier();
  currentToken = token;
  trusted = new WeakSet();
  try {
    return p.sanitize(html, {
      ADD_ATTR: ["target", ...ACTION_ATTRS],
      FORBID_TAGS: NEVER_TAGS,
      FORBID_ATTR: ["style"],
    }) as string;
  } finally {
    currentToken = "";
    trusted = new WeakSet();
  }
}

export function renderMarkdown(text: string, index: PathIndex = makePathIndex([], null)): RenderedMarkdown {
  const token = randomToken();
  const codes: string[] = [];
  const html = makeMarked(token, codes, index).parse(text, { async: false }) as string;
  return { html: cleanHtml(html, token), codes };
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

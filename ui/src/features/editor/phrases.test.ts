// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { MergeView, unifiedMergeView } from "@codemirror/merge";
import { gotoLine, openSearchPanel } from "@codemirror/search";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";

import { diffEditorExtensions, editorExtensions, revertChunkControl } from "./extensions";
import { EDITOR_PHRASES } from "./phrases";

// jsdom measures no text; CodeMirror's layers ask ranges for their boxes.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const PACKAGES = ["search", "merge", "view", "lint", "autocomplete", "commands", "language"];
const require = createRequire(import.meta.url);

// Every text the installed packages ask `phrase` for, read from their code: an update that adds one
// shows here instead of in English on screen.
function askedPhrases(): Map<string, string> {
  const asked = new Map<string, string>();
  for (const name of PACKAGES) {
    const code = readFileSync(require.resolve(`@codemirror/${name}`), "utf8");
    for (const call of code.matchAll(/phrase\(((?:[^()]|\([^()]*\))*)\)/g)) {
      for (const literal of call[1]!.matchAll(/"((?:[^"\\]|\\.)*)"/g)) asked.set(literal[1]!, name);
    }
  }
  return asked;
}

const ENGLISH = Object.keys(EDITOR_PHRASES);
// "$ unchanged lines" stands for any count.
const asPattern = (phrase: string) =>
  new RegExp(`\\b${phrase.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace("\\$", "\\d+")}\\b`, "i");

// What the user reads of CodeMirror's own interface: texts outside the document's lines, and the
// attributes that are shown or spoken.
function chromeTexts(root: HTMLElement): string[] {
  const texts: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (parent?.closest(".cm-line, .cm-deletedLine, .cm-gutterElement")) continue;
    if (node.textContent?.trim()) texts.push(node.textContent.trim());
  }
  for (const el of root.querySelectorAll<HTMLElement>("[placeholder], [aria-label], [title]")) {
    for (const attr of ["placeholder", "aria-label", "title"]) {
      const value = el.getAttribute(attr);
      if (value) texts.push(value);
    }
  }
  return texts;
}

function englishIn(texts: string[]): string[] {
  return texts.flatMap((text) => ENGLISH.filter((phrase) => asPattern(phrase).test(text)).map((phrase) => `${phrase} in «${text}»`));
}

const hosts: HTMLElement[] = [];
const host = () => {
  const el = document.createElement("div");
  document.body.append(el);
  hosts.push(el);
  return el;
};
const cleanups: Array<() => void> = [];
afterEach(() => {
  for (const done of cleanups.splice(0)) done();
  for (const el of hosts.splice(0)) el.remove();
});

const lines = (n: number, changed: number) => Array.from({ length: n }, (_, i) => (i === changed ? `cambiada ${i}` : `línea ${i}`)).join("\n");

describe("CodeMirror's texts in Spanish", () => {
  it("every phrase the installed packages ask for has a Spanish text", () => {
    const missing = [...askedPhrases()].filter(([phrase]) => !(phrase in EDITOR_PHRASES)).map(([phrase, pkg]) => `${pkg}: ${phrase}`);
    expect(missing).toEqual([]);
  });

  // Each view, and what it must show before its texts are read.
  it.each<[string, () => HTMLElement, string[]]>([
    ["the file editor's find and replace panel", () => {
      const view = new EditorView({ parent: host(), state: EditorState.create({ doc: "uno\ndos\n", extensions: editorExtensions({ indent: "  " }) }) });
      cleanups.push(() => view.destroy());
      openSearchPanel(view);
      return view.dom;
    }, [".cm-search"]],
    ["go to line", () => {
      const view = new EditorView({ parent: host(), state: EditorState.create({ doc: "uno\ndos\n", extensions: editorExtensions({ indent: "  " }) }) });
      cleanups.push(() => view.destroy());
      gotoLine(view);
      return view.dom;
    }, [".cm-panel"]],
    ["a diff side's find panel", () => {
      const view = new EditorView({ parent: host(), doc: "uno\n", extensions: diffEditorExtensions({ editable: false }) });
      cleanups.push(() => view.destroy());
      openSearchPanel(view);
      return view.dom;
    }, [".cm-search"]],
    ["side by side, with revert controls and folded lines", () => {
      const merge = new MergeView({
        parent: host(),
        a: { doc: lines(40, 20), extensions: diffEditorExtensions({ editable: false }) },
        b: { doc: lines(40, -1), extensions: diffEditorExtensions({ editable: true }) },
        collapseUnchanged: { margin: 3, minSize: 6 },
        revertControls: "a-to-b",
        renderRevertControl: revertChunkControl,
      });
      cleanups.push(() => merge.destroy());
      return merge.dom;
    }, [".cm-merge-revert button", ".cm-collapsedLines"]],
    ["one column, with accept, reject and folded lines", () => {
      const view = new EditorView({
        parent: host(),
        doc: lines(40, -1),
        extensions: [diffEditorExtensions({ editable: true }), unifiedMergeView({ original: lines(40, 20), mergeControls: true, collapseUnchanged: { margin: 3, minSize: 6 } })],
      });
      cleanups.push(() => view.destroy());
      return view.dom;
    }, [".cm-chunkButtons button", ".cm-collapsedLines"]],
  ])("%s shows no English word", async (_name, build, shown) => {
    const root = build();
    for (const selector of shown) await vi.waitFor(() => expect(root.querySelector(selector)).not.toBeNull());
    const texts = chromeTexts(root);
    expect(texts.length).toBeGreaterThan(0);
    expect(englishIn(texts)).toEqual([]);
  });

  it("the merge view's marks are codicons, not characters a font may lack", async () => {
    const merge = new MergeView({
      parent: host(),
      a: { doc: lines(40, 20), extensions: diffEditorExtensions({ editable: false }) },
      b: { doc: lines(40, -1), extensions: diffEditorExtensions({ editable: true }) },
      collapseUnchanged: { margin: 3, minSize: 6 },
      revertControls: "a-to-b",
      renderRevertControl: revertChunkControl,
    });
    cleanups.push(() => merge.destroy());
    await vi.waitFor(() => expect(merge.dom.querySelector(".cm-merge-revert button")).not.toBeNull());
    const revert = merge.dom.querySelector(".cm-merge-revert button")!;
    expect(revert.textContent).toBe("");
    expect(revert.querySelector(".codicon-discard")).not.toBeNull();
    expect(revert.getAttribute("title")).toBe("Revertir este cambio");
    const folded = merge.dom.querySelector(".cm-collapsedLines")!;
    expect(folded.textContent).toMatch(/^\d+ líneas sin cambios$/);
  });
});

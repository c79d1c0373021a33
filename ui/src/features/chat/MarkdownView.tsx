import { memo, useCallback, useMemo, type MouseEvent } from "react";
import { useStore } from "zustand";

import { resolvePath } from "../../base/path";
import { inDesktopApp, openUrl } from "../../bridge";
import { projectStore } from "../project";
import { fileIndex } from "../quickInput";
import { FAILURE_TITLES, failedWith } from "../widgets";
import { chatActions } from "./actions";
import { isOpenableUrl, makePathIndex, MARKDOWN_TEXTS, parseReference, type PathIndex } from "../../common/chat/markdown";
import { TRUSTED_MARKDOWN, UNTRUSTED_MARKDOWN, useStreamedMarkdown } from "../../common/chat/streamedMarkdown";

export const COPIED_MS = 1400;

export function useProjectRoot(): string | null {
  return useStore(projectStore, (s) => s.root);
}

export function usePathIndex(): PathIndex {
  const files = useStore(fileIndex.store, (s) => s.files);
  const root = useProjectRoot();
  return useMemo(() => makePathIndex(files, root), [files, root]);
}

export interface MarkdownClickDeps {
  codes: readonly string[];
  project: string | null;
  desktop: boolean;
  copy(text: string): Promise<void>;
  run(text: string): void;
  openFile(path: string, at?: { line: number; column: number }): void;
  openUrl(url: string): Promise<unknown>;
  openWindow(url: string): void;
  // A click that failed: the fixed title and the failure.
  failed(title: string, failure: unknown): void;
}

function flashCopied(button: Element): void {
  const label = button.querySelector("span");
  if (!label) return;
  label.textContent = MARKDOWN_TEXTS.copied;
  setTimeout(() => { label.textContent = MARKDOWN_TEXTS.copy; }, COPIED_MS);
}

/** The one click handler of a markdown view. Returns true when the click was the view's. */
export function markdownClick(target: Element, deps: MarkdownClickDeps): boolean {
  const copy = target.closest("[data-copy]");
  if (copy) {
    const code = deps.codes[Number(copy.getAttribute("data-copy"))];
    if (code !== undefined) void deps.copy(code).then(() => flashCopied(copy), (failure: unknown) => deps.failed(FAILURE_TITLES.copy, failure));
    return true;
  }
  const run = target.closest("[data-run]");
  if (run) {
    const code = deps.codes[Number(run.getAttribute("data-run"))];
    if (code !== undefined && code.trim() !== "") deps.run(code.trim());
    return true;
  }
  const reference = target.closest("[data-open-path]");
  if (reference) {
    const ref = parseReference(reference.getAttribute("data-open-path") ?? "");
    if (ref && deps.project) {
      const path = resolvePath(deps.project, ref.path.replace(/^\.\//, ""));
      deps.openFile(path, ref.line !== undefined ? { line: ref.line, column: ref.column ?? 1 } : undefined);
    }
    return true;
  }
  // Every anchor, the renderer's or raw HTML's: the main view never navigates away from the interface.
  const anchor = target.closest("a, area");
  if (anchor) {
    const href = anchor.getAttribute("href") ?? "";
    if (!isOpenableUrl(href)) return true;
    deps.openUrl(href).catch((failure: unknown) => {
      if (deps.desktop) deps.failed(FAILURE_TITLES.openLink, failure);
      else deps.openWindow(href);
    });
    return true;
  }
  return false;
}

const clipboardCopy = (text: string) => navigator.clipboard.writeText(text);
const openWindow = (url: string) => { window.open(url, "_blank", "noopener,noreferrer"); };

function MarkdownViewInner({ text, className, untrusted }: { text: string; className?: string; untrusted?: boolean }) {
  const index = usePathIndex();
  const rendered = useStreamedMarkdown(text, index, untrusted ? UNTRUSTED_MARKDOWN : TRUSTED_MARKDOWN);
  const onClick = useCallback((event: MouseEvent<HTMLDivElement>) => {
    if (!(event.target instanceof Element)) return;
    const handled = markdownClick(event.target, {
      codes: rendered.codes,
      project: index.project,
      desktop: inDesktopApp(),
      copy: clipboardCopy,
      run: (code) => chatActions.runInTerminal(code),
      openFile: (path, at) => chatActions.openFile(path, at),
      openUrl: (url) => openUrl(url),
      openWindow,
      failed: (title, failure) => failedWith(title)(failure),
    });
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  }, [rendered.codes, index.project]);
  // A middle click on a link would open a window of its own.
  const onAuxClick = useCallback((event: MouseEvent<HTMLDivElement>) => {
    if (event.target instanceof Element && event.target.closest("a, area")) event.preventDefault();
  }, []);
  return (
    <div ref={rendered.host} className={className ? `md ${className}` : "md"} onClick={onClick} onAuxClick={onAuxClick} />
  );
}

/** Agent answers, pull-request texts, findings: parsed and cleaned again only when the text changes.
 *  `untrusted` for text from outside (pull requests, reviews, routine summaries): no run buttons, only data-URL images. */
export const MarkdownView = memo(MarkdownViewInner);

// Drawing a markdown text that may be growing (a streamed answer) into one element. Kept apart from the
// workbench's view so the phone app draws answers the same way without taking the workbench with it.
import { useLayoutEffect, useMemo, useRef } from "react";

import { streamMarkdown, type MarkdownOptions, type PathIndex, type StreamedMarkdown } from "./markdown";

export const TRUSTED_MARKDOWN: MarkdownOptions = Object.freeze({});
export const UNTRUSTED_MARKDOWN: MarkdownOptions = Object.freeze({ untrusted: true });

/**
 * The finished blocks stay in the page and only the tail's nodes are replaced, so a streamed answer costs
 * the same per update however long it has grown. Attach `host` to the element; `codes` are the code
 * blocks' texts by the index their buttons carry.
 */
export function useStreamedMarkdown(text: string, index: PathIndex, options: MarkdownOptions) {
  const last = useRef<StreamedMarkdown | null>(null);
  // `finishedEnd` is the last node of the finished blocks: the tail is what follows it (counting the
  // host's children instead walks all of them at every update).
  const drawn = useRef<{ host: HTMLDivElement | null; state: StreamedMarkdown | null; finishedEnd: ChildNode | null }>({ host: null, state: null, finishedEnd: null });
  const step = useMemo(() => ({ from: last.current, ...streamMarkdown(last.current, text, index, options) }), [text, index, options]);
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = host.current;
    const d = drawn.current;
    if (!el || (d.host === el && d.state === step.next)) return;
    const kept = d.finishedEnd === null || d.finishedEnd.parentNode === el;
    if (step.added !== null && d.host === el && d.state === step.from && kept) {
      while (el.lastChild && el.lastChild !== d.finishedEnd) el.lastChild.remove();
      if (step.added !== "") el.insertAdjacentHTML("beforeend", step.added);
    } else {
      el.innerHTML = step.next.finished;
    }
    d.finishedEnd = el.lastChild;
    el.insertAdjacentHTML("beforeend", step.next.tail);
    d.host = el;
    d.state = step.next;
    last.current = step.next;
  }, [step]);
  return { host, codes: step.next.codes };
}

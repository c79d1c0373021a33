// The composer's text area behaviours that need the DOM: its height, the focus the store asks for, and
// what is dragged onto it.
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type RefObject } from "react";

import { addContext } from "../agent";
import { takeImages } from "./composerImages";
import { PATH_DRAG_TYPE } from "../../common/chat/composerLogic";

// Grows with its content, or with the placeholder while empty, up to the mode's height; a narrower pane
// wraps the text onto more lines, so a change of width measures again. `inputs` are what change the text
// or the placeholder.
export function useFitHeight(area: RefObject<HTMLTextAreaElement | null>, compact: boolean, inputs: readonly unknown[]): void {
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
  }, [compact, ...inputs]); // eslint-disable-line react-hooks/exhaustive-deps
}

// Focuses the text area when the store's focus count moves, and puts a draft the store hands over into
// it with the caret at its end (neither of them for the values the composer mounted with).
export function useFocusRequests(area: RefObject<HTMLTextAreaElement | null>, composerFocus: number,
  draft: { text: string; nonce: number } | null, takeDraft: (text: string) => void): void {
  const firstFocus = useRef(composerFocus);
  useEffect(() => {
    if (composerFocus !== firstFocus.current) area.current?.focus();
  }, [composerFocus]); // eslint-disable-line react-hooks/exhaustive-deps

  const firstDraft = useRef(draft?.nonce);
  useEffect(() => {
    if (!draft || draft.nonce === firstDraft.current) return;
    takeDraft(draft.text);
    const frame = requestAnimationFrame(() => {
      const el = area.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(draft.text.length, draft.text.length);
    });
    return () => cancelAnimationFrame(frame);
  }, [draft]); // eslint-disable-line react-hooks/exhaustive-deps
}

// A path dragged from the explorer becomes a file chip, dropped image files image chips.
export function useComposerDrop() {
  const [dragging, setDragging] = useState(false);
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
  return { dragging, handlers: { onDragOver, onDragEnter: onDragOver, onDragLeave, onDrop } };
}

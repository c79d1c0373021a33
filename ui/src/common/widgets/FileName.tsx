// A stored file name drawn with its direction controls and stray bytes made visible: shared by both apps.

import "./fileName.css";

import { codeOf, nameParts } from "../../base/fileName";

export const BIDI_MARK_TITLE = "Carácter invisible que cambia el orden del texto";

/** A file name or path as it is stored: its direction controls drawn as marked codes instead of reordering
 *  it, bytes that are not UTF-8 as U+FFFD, and the characters at `hits` (positions in that shown name)
 *  marked as a match. */
export function FileName({ text, hits }: { text: string; hits?: readonly number[] }) {
  const parts = nameParts(text, hits);
  if (parts.length === 1 && !parts[0]!.control && !parts[0]!.hit) return <>{parts[0]!.text}</>;
  return (
    <>
      {parts.map((part, i) => {
        const shown = part.control ? <span key={i} className="bidi-mark" title={BIDI_MARK_TITLE}>{codeOf(part.text)}</span> : part.text;
        if (part.hit) return <mark key={i} className="fuzzy-hit">{shown}</mark>;
        return part.control ? shown : <span key={i}>{shown}</span>;
      })}
    </>
  );
}

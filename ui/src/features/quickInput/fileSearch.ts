// The file finder's matching, off the typing path: each query runs in slices between which the page
// draws the typed text and takes the next key; a newer query drops the run of the older one.
import { useEffect, useMemo, useState } from "react";

import { FuzzyIndex, type IndexedMatch } from "../../base/fuzzyIndex";
import { readablePath } from "../../base/pathText";

const SLICE_MS = 8;

export interface FileSearch {
  /** The last finished matches (of this query or, while it runs, of an earlier one) over `texts`, the
   *  files as given; each is matched on its shown form (positions count in that form). */
  shown: { texts: readonly string[]; matches: IndexedMatch[] } | null;
  /** Whether `shown` answers the current query. */
  current: boolean;
  /** The current query's matches at once, for a key that cannot wait (Enter). */
  finish(): { texts: readonly string[]; matches: IndexedMatch[] };
}

export function useFileSearch(files: readonly string[], query: string, active: boolean, limit: number): FileSearch {
  const { index, texts } = useMemo(() => ({ index: new FuzzyIndex(files.map(readablePath)), texts: files }), [files]);
  const [done, setDone] = useState<{ index: FuzzyIndex; texts: readonly string[]; query: string; matches: IndexedMatch[] } | null>(null);

  useEffect(() => {
    if (!active) return;
    const run = index.search(query, limit);
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const until = performance.now() + SLICE_MS;
      for (;;) {
        const step = run.next();
        if (step.done) {
          setDone({ index, texts, query, matches: step.value });
          return;
        }
        if (performance.now() >= until) break;
      }
      channel.port2.postMessage(null);
    };
    channel.port2.postMessage(null);
    return () => {
      channel.port1.onmessage = null;
      channel.port1.close();
      channel.port2.close();
    };
  }, [index, texts, query, active, limit]);

  const current = done !== null && done.index === index && done.query === query;
  const shown = useMemo(() => (done ? { texts: done.texts, matches: done.matches } : null), [done]);
  return {
    shown,
    current,
    finish: () => ({ texts, matches: current ? done.matches : index.searchNow(query, limit) }),
  };
}

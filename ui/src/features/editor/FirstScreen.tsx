// A long file's first lines, drawn like the editor draws them, until the editor has the whole text.
import { useLayoutEffect, type ReactNode } from "react";
import { useStore } from "zustand";

import { pathKey } from "../../base/path";
import { firstScreens, markShown } from "./firstScreen";

export function FirstScreen({ path, children = null }: { path: string; children?: ReactNode }) {
  const key = pathKey(path);
  const lines = useStore(firstScreens, (s) => s[key] ?? null);
  useLayoutEffect(() => {
    if (!lines) return;
    const frame = requestAnimationFrame(() => markShown(key, { firstScreen: true }));
    return () => cancelAnimationFrame(frame);
  }, [lines, key]);
  if (!lines) return <>{children}</>;
  return (
    <div className="first-screen" aria-busy="true">
      <div className="first-screen-numbers">
        {lines.map((_, i) => <div key={i}>{i + 1}</div>)}
      </div>
      <div className="first-screen-text">
        {lines.map((line, i) => <div key={i}>{line}</div>)}
      </div>
    </div>
  );
}

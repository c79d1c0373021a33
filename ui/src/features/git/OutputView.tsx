// The panel's "Salida git/gh": every git and gh run, newest at the bottom.
import { useEffect, useRef } from "react";
import { useStore } from "zustand";

import { clockTime } from "../../base/format";
import { Icon } from "../widgets";
import { commandLine, type ProcLogApi } from "./procLog";

export function OutputView({ log, shown }: { log: ProcLogApi; shown: boolean }) {
  const entries = useStore(log.store, (s) => s.entries);
  const list = useRef<HTMLDivElement>(null);
  // Looking at the list counts as having seen its errors.
  useEffect(() => {
    if (!shown) return;
    log.markSeen();
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [entries, shown, log]);
  if (entries.length === 0) {
    return <div className="output-view empty">Acá aparece cada comando de git y gh que corre PellMorane, con su resultado.</div>;
  }
  const now = Date.now();
  return (
    <div className="output-view" ref={list}>
      {entries.map((entry) => (
        <div key={entry.id} className={`output-entry${entry.ok ? "" : " failed"}`}>
          <div className="output-head">
            <span className="output-time">{clockTime(entry.time, now)}</span>
            <Icon name={entry.ok ? "pass" : "error"} />
            <span className="output-command">{commandLine(entry)}</span>
            <span className="output-ms">{`${entry.ms} ms`}</span>
          </div>
          {entry.output !== "" ? <pre className="output-text">{entry.output}</pre> : null}
        </div>
      ))}
    </div>
  );
}

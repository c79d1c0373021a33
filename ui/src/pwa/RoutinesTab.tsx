import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { errorText } from "../base/errors";
import { clockTime, quoted, relativeTime } from "../base/format";
import { baseName } from "../base/path";
import { isRunning, newestRun, runStatusLabel, scheduleText, sortByName } from "../common/routines/routineLogic";
import type { PhoneApi } from "./api";
import type { Shell } from "./shell";
import { NoteLine, useNote } from "./widgets";

/** The PC's routines with their next run, the last run's outcome and "Correr ahora". */
export function RoutinesTab({ api, shell, onOpen }: { api: PhoneApi; shell: Shell; onOpen(directory: string, sessionId: string): void }) {
  const routines = useStore(shell.store, (s) => s.info?.routines ?? null);
  const [note, setNote] = useNote();
  const [starting, setStarting] = useState<string | null>(null);

  async function runNow(id: string, name: string) {
    setStarting(id);
    try {
      await api.request(`/hub/routines/${encodeURIComponent(id)}/run`, { method: "POST" });
      setNote({ tone: "ok", text: `${quoted(name)} está corriendo.` });
      await shell.loadInfo();
    } catch (error) {
      setNote({ tone: "error", text: errorText(error) });
    } finally {
      setStarting(null);
    }
  }

  // Runs change on the PC without an event: read again while one goes on.
  const anyRunning = routines?.some((routine) => isRunning(newestRun(routine))) ?? false;
  useEffect(() => {
    if (!anyRunning) return;
    const timer = setInterval(() => void shell.loadInfo(), 5000);
    return () => clearInterval(timer);
  }, [anyRunning, shell]);

  if (routines === null) return <p className="pwa-empty">Leyendo la PC…</p>;
  const now = Date.now();
  return (
    <section className="pwa-section">
      <div className="pwa-section-head">
        <h2>Rutinas</h2>
        <button type="button" className="pwa-quiet" onClick={() => void shell.loadInfo()}>Actualizar</button>
      </div>
      <NoteLine note={note} />
      {routines.length === 0 && <p className="pwa-empty">No hay rutinas. Se crean en PellMorane, en la PC.</p>}
      <ul className="pwa-cards">
        {sortByName(routines).map((routine) => {
          const last = newestRun(routine);
          const status = runStatusLabel(last);
          const running = isRunning(last);
          return (
            <li key={routine.id} className="pwa-card pwa-routine">
              <div className="pwa-card-head">
                <strong>{routine.name}</strong>
                {!routine.enabled && <span className="pwa-badge">Apagada</span>}
              </div>
              <small>
                {baseName(routine.project) || routine.project} · {scheduleText(routine.schedule)}
              </small>
              <p className="pwa-routine-next">
                {routine.enabled && routine.nextRun != null
                  ? `Próxima: ${clockTime(routine.nextRun, now)}`
                  : "Sin próxima corrida"}
              </p>
              <p className="pwa-routine-last">
                <span className={`pwa-badge${status.tone ? ` pwa-tone-${status.tone}` : ""}`}>{status.label}</span>
                {last && <span> {relativeTime(last.startedAt, now)}</span>}
                {last?.error && <span className="pwa-row-error"> {last.error}</span>}
              </p>
              <div className="pwa-actions">
                {last?.sessionId && (
                  <button type="button" className="pwa-quiet" onClick={() => onOpen(routine.project, last.sessionId as string)}>
                    Ver la sesión
                  </button>
                )}
                <button type="button" className="pwa-primary" disabled={running || starting === routine.id} onClick={() => void runNow(routine.id, routine.name)}>
                  {running ? "Corriendo…" : "Correr ahora"}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

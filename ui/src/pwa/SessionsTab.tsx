import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { relativeTime } from "../base/format";
import { baseName } from "../base/path";
import { FileName } from "../common/widgets/FileName";
import { projectRows, STATE_LABEL } from "./sessions";
import type { Shell } from "./shell";

/** Every project of the PC with its sessions, the busy and waiting ones easy to spot. */
export function SessionsTab({ shell, onOpen }: { shell: Shell; onOpen(directory: string, sessionId: string | null): void }) {
  const info = useStore(shell.store, (s) => s.info);
  const loadError = useStore(shell.store, (s) => s.loadError);
  const sessions = useStore(shell.store, (s) => s.sessions);
  const loaded = useStore(shell.store, (s) => s.sessionsLoaded);
  const projectErrors = useStore(shell.store, (s) => s.projectErrors);
  // Relative times move on while the list stays open.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);

  if (!info) {
    return loadError ? (
      <section className="pwa-section">
        <p className="pwa-note pwa-note-error" role="alert">{loadError}</p>
        <button type="button" onClick={() => void shell.load()}>Reintentar</button>
      </section>
    ) : (
      <p className="pwa-empty">Leyendo la PC…</p>
    );
  }
  const projects = info.projects;
  return (
    <div className="pwa-sessions">
      {loadError && <p className="pwa-note pwa-note-error" role="alert">{loadError}</p>}
      {projects.length === 0 && <p className="pwa-empty">La PC todavía no tiene proyectos. Abrí una carpeta en PellMorane.</p>}
      {projects.map((directory) => {
        const rows = projectRows(sessions, directory);
        return (
          <section key={directory} className="pwa-project" aria-label={baseName(directory) || directory}>
            <header className="pwa-project-head">
              <div className="pwa-project-name">
                <h2>{baseName(directory) || directory}</h2>
                <small>{directory}</small>
              </div>
              <button type="button" className="pwa-primary" onClick={() => onOpen(directory, null)}>
                Nueva sesión
              </button>
            </header>
            {projectErrors[directory] && <p className="pwa-note pwa-note-error">{projectErrors[directory]}</p>}
            {loaded && rows.length === 0 && !projectErrors[directory] && <p className="pwa-empty">Sin sesiones todavía.</p>}
            {!loaded && <p className="pwa-empty">Leyendo las sesiones…</p>}
            <ul className="pwa-rows">
              {rows.map((row) => (
                <li key={row.session.id}>
                  <button type="button" className={`pwa-row pwa-state-${row.state}`} data-session={row.session.id} onClick={() => onOpen(directory, row.session.id)}>
                    <span className="pwa-row-title"><FileName text={row.session.title || "Sin título"} /></span>
                    <span className="pwa-row-meta">
                      <span className={`pwa-badge pwa-badge-${row.state}`}>{STATE_LABEL[row.state]}</span>
                      {row.session.time?.updated ? <span>{relativeTime(row.session.time.updated, now)}</span> : null}
                    </span>
                    {row.state === "failed" && row.error && <span className="pwa-row-error">{row.error}</span>}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

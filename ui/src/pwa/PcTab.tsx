import { useEffect } from "react";
import { useStore } from "zustand";

import { errorText } from "../base/errors";
import type { DesktopStatus } from "../bridge/desktop";
import { agentUsingPc, batteryText, sessionText, statePill, stopAllText } from "../common/desktop/desktopLogic";
import type { PhoneApi } from "./api";
import type { Shell } from "./shell";
import { useBusy } from "./useBusy";
import { NoteLine, useNote } from "./widgets";

function controlText(desktop: DesktopStatus): string {
  if (!desktop.enabled) return "El agente no puede usar la PC.";
  if (desktop.paused) return "En pausa: el agente no puede usar la PC hasta que la reanudes.";
  return "El agente puede usar las ventanas de la PC.";
}

/** PC control as the PC reports it: switch it on or off, pause and resume, stop everything; the screen. */
export function PcTab({ api, shell, onScreen }: { api: PhoneApi; shell: Shell; onScreen(): void }) {
  const desktop = useStore(shell.store, (s) => s.info?.desktop ?? null);
  const [note, setNote] = useNote();
  const [busy, run] = useBusy(setNote);

  // The overview may be minutes old: the state is read again when the tab opens.
  useEffect(() => {
    api.json<DesktopStatus>("/hub/desktop").then(shell.setDesktop, (error: unknown) => setNote({ tone: "error", text: errorText(error) }));
  }, [api, shell, setNote]);

  const change = (patch: { enabled?: boolean; paused?: boolean }) =>
    run(async () => {
      shell.setDesktop(await api.json<DesktopStatus>("/hub/desktop", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(patch),
      }));
      setNote(null);
    });

  const stopAll = () =>
    run(async () => {
      const answer = await api.json<{ aborted: number; desktop: DesktopStatus }>("/hub/desktop/stop", { method: "POST" });
      shell.setDesktop(answer.desktop);
      setNote({ tone: "ok", text: stopAllText(answer.aborted) });
    });

  if (!desktop) return <p className="pwa-empty">Leyendo la PC…</p>;
  const pill = statePill(desktop, agentUsingPc(desktop, Date.now()));
  const battery = batteryText(desktop);
  return (
    <section className="pwa-section">
      <h2>Control de la PC</h2>
      <article className="pwa-card">
        <div className="pwa-card-head">
          <strong>Control del agente</strong>
          <span className={`pwa-badge${pill.tone ? ` pwa-tone-${pill.tone}` : ""}`}>{pill.label}</span>
        </div>
        <p>{controlText(desktop)}</p>
        {!desktop.available && <p className="pwa-note pwa-note-error">Esta PC no permite que el agente la controle ahora.</p>}
        <div className="pwa-actions">
          <button type="button" disabled={busy} onClick={() => void change({ enabled: !desktop.enabled })}>
            {desktop.enabled ? "Apagar" : "Encender"}
          </button>
          {desktop.enabled && (
            <button type="button" disabled={busy} onClick={() => void change({ paused: !desktop.paused })}>
              {desktop.paused ? "Reanudar" : "Pausar"}
            </button>
          )}
        </div>
      </article>
      <button type="button" className="pwa-danger pwa-wide" disabled={busy} onClick={() => void stopAll()}>
        Detener todo
      </button>
      <NoteLine note={note} />
      {desktop.machine && (
        <ul className="pwa-facts">
          <li>{sessionText(desktop)}</li>
          {battery && <li>{battery}</li>}
        </ul>
      )}
      <button type="button" className="pwa-primary pwa-wide" onClick={onScreen}>
        Ver y manejar la pantalla
      </button>
    </section>
  );
}

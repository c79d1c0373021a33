import { useCallback, useEffect, useRef, useState } from "react";

import { errorText } from "../../base/errors";
import type { PhoneApi } from "../api";
import { useBusy } from "../useBusy";
import { NoteLine, useNote } from "../widgets";
import { LiveScreen } from "./LiveScreen";
import "./screen.css";

export interface ScreenViewProps {
  api: PhoneApi;
  onBack(): void;
}

interface WindowEntry {
  id: string;
  title: string;
  process: string;
  minimized: boolean;
  blocked: boolean;
  foreground: boolean;
}

interface DisplayEntry {
  id: string;
  name: string;
  primary: boolean;
}

/** What is shown: a target of the stream (null is the whole screen) live, or a window's still picture. */
type Shown = { kind: "live"; target: string | null; label: string } | { kind: "photo"; window: string | null; label: string };

/** The PC's displays and windows; each can be watched live (and driven) or looked at as a still picture. */
export default function ScreenView({ api, onBack }: ScreenViewProps) {
  const [shown, setShown] = useState<Shown | null>(null);
  if (shown?.kind === "live") return <LiveScreen api={api} target={shown.target} label={shown.label} onClose={() => setShown(null)} />;
  return (
    <section className="pwa-screen">
      <header className="pwa-screen-head">
        <button type="button" onClick={shown ? () => setShown(null) : onBack}>
          Volver
        </button>
        <h2>{shown ? shown.label : "Pantalla de la PC"}</h2>
      </header>
      {shown?.kind === "photo" ? (
        <Photo api={api} windowId={shown.window} onLive={() => setShown({ kind: "live", target: shown.window, label: shown.label })} />
      ) : (
        <Targets api={api} onShow={setShown} />
      )}
    </section>
  );
}

function Targets({ api, onShow }: { api: PhoneApi; onShow(shown: Shown): void }) {
  const [windows, setWindows] = useState<WindowEntry[] | null>(null);
  const [displays, setDisplays] = useState<DisplayEntry[] | null>(null);
  const [note, setNote] = useNote();

  const load = useCallback(() => {
    setNote(null);
    api.json<DisplayEntry[]>("/hub/desktop/stream/displays").then(setDisplays, (error: unknown) => setNote({ tone: "error", text: errorText(error) }));
    api.json<WindowEntry[]>("/hub/desktop/windows").then(setWindows, (error: unknown) => setNote({ tone: "error", text: errorText(error) }));
  }, [api, setNote]);
  useEffect(load, [load]);

  return (
    <div className="pwa-screen-targets">
      <NoteLine note={note} />
      <h3>Pantallas</h3>
      <ul className="pwa-rows">
        <li className="pwa-target">
          <span className="pwa-target-label">
            <strong>Toda la pantalla</strong>
          </span>
          <button type="button" className="pwa-primary" onClick={() => onShow({ kind: "live", target: null, label: "Toda la pantalla" })}>
            En vivo
          </button>
          <button type="button" onClick={() => onShow({ kind: "photo", window: null, label: "Toda la pantalla" })}>
            Foto
          </button>
        </li>
        {(displays ?? []).length > 1 &&
          displays!.map((display) => (
            <li key={display.id} className="pwa-target" data-target={display.id}>
              <span className="pwa-target-label">
                <strong>{display.name}</strong>
                {display.primary && <small>principal</small>}
              </span>
              <button type="button" className="pwa-primary" onClick={() => onShow({ kind: "live", target: display.id, label: display.name })}>
                En vivo
              </button>
            </li>
          ))}
      </ul>
      <div className="pwa-section-head">
        <h3>Ventanas</h3>
        <button type="button" className="pwa-quiet" onClick={load}>
          Actualizar
        </button>
      </div>
      {windows === null ? (
        <p className="pwa-empty">Leyendo las ventanas…</p>
      ) : windows.length === 0 ? (
        <p className="pwa-empty">No hay ventanas abiertas.</p>
      ) : (
        <ul className="pwa-rows">
          {windows.map((window) => {
            const why = window.blocked ? "bloqueada para el agente" : window.minimized ? "minimizada" : null;
            return (
              <li key={window.id} className="pwa-target" data-target={window.id}>
                <span className="pwa-target-label">
                  <strong>{window.title}</strong>
                  <small>
                    {window.process}
                    {why ? ` · ${why}` : ""}
                  </small>
                </span>
                <button type="button" className="pwa-primary" disabled={why !== null} onClick={() => onShow({ kind: "live", target: window.id, label: window.title })}>
                  En vivo
                </button>
                <button type="button" disabled={why !== null} onClick={() => onShow({ kind: "photo", window: window.id, label: window.title })}>
                  Foto
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function Photo({ api, windowId, onLive }: { api: PhoneApi; windowId: string | null; onLive(): void }) {
  const [url, setUrl] = useState<string | null>(null);
  const [note, setNote] = useNote();
  const [busy, run] = useBusy(setNote);
  const current = useRef<string | null>(null);

  const take = useCallback(() => run(async () => {
    // As many pixels as the phone's screen shows, no more.
    const longest = Math.round(Math.max(screen.width, screen.height) * Math.min(devicePixelRatio || 1, 3));
    const query = new URLSearchParams({ max: String(longest) });
    if (windowId) query.set("window", windowId);
    const blob = await (await api.request(`/hub/desktop/screen?${query.toString()}`, { cache: "no-store" })).blob();
    const next = URL.createObjectURL(new Blob([blob], { type: "image/jpeg" }));
    if (current.current) URL.revokeObjectURL(current.current);
    current.current = next;
    setUrl(next);
    setNote(null);
  }), [api, windowId, setNote, run]);

  useEffect(() => {
    void take();
    return () => {
      if (current.current) URL.revokeObjectURL(current.current);
      current.current = null;
    };
  }, [take]);

  return (
    <div className="pwa-photo">
      <NoteLine note={note} />
      {url ? <img className="pwa-photo-img" src={url} alt="Imagen de la PC" /> : !note && <p className="pwa-empty">Sacando la foto…</p>}
      <div className="pwa-actions">
        <button type="button" disabled={busy} onClick={() => void take()}>
          Actualizar
        </button>
        <button type="button" className="pwa-primary" onClick={onLive}>
          En vivo
        </button>
      </div>
    </div>
  );
}

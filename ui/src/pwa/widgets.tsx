// Small pieces every screen of the phone app shares: the connection's pill, the notice line, the
// screen shown without a valid pairing.
import { useCallback, useEffect, useRef, useState } from "react";

import type { LinkStatus } from "./connection";
import { BAD_TOKEN_HELP, forgetPc, switchLink, type PairedPc } from "./pairing";
import { dropWorkerLink } from "./workerLink";

const LINK_TEXT: Record<LinkStatus["state"], string> = {
  connecting: "Conectando…",
  live: "En vivo",
  reconnecting: "Reconectando…",
  unauthorized: "Sin acceso",
};

export function LinkPill({ status, onRetry }: { status: LinkStatus; onRetry(): void }) {
  return (
    <button
      type="button"
      className={`pwa-link pwa-link-${status.state}`}
      title={status.error ?? undefined}
      onClick={status.state === "live" ? undefined : onRetry}
      aria-live="polite"
    >
      <span className="pwa-dot" aria-hidden="true" />
      {LINK_TEXT[status.state]}
      {status.error && status.state !== "live" ? <span className="pwa-link-error">{status.error}</span> : null}
    </button>
  );
}

export interface Note {
  tone: "ok" | "error";
  text: string;
}

/** A short message under an action: its outcome, or the server's text when it failed. */
export function useNote(): [Note | null, (note: Note | null) => void] {
  const [note, setNote] = useState<Note | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((next: Note | null) => {
    if (timer.current) clearTimeout(timer.current);
    setNote(next);
    if (next?.tone === "ok") timer.current = setTimeout(() => setNote(null), 6000);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [note, show];
}

export function NoteLine({ note }: { note: Note | null }) {
  if (!note) return null;
  return (
    <p className={`pwa-note pwa-note-${note.tone}`} role={note.tone === "error" ? "alert" : "status"}>
      {note.text}
    </p>
  );
}

export function PcList({ pcs, current, onForget }: { pcs: PairedPc[]; current: PairedPc | null; onForget(pcs: PairedPc[]): void }) {
  const others = pcs.filter((pc) => pc.origin !== current?.origin);
  if (others.length === 0 && !current) return null;
  return (
    <ul className="pwa-pcs">
      {current && (
        <li className="pwa-pc current">
          <span className="pwa-pc-label">
            <strong>{current.name}</strong>
            <small>{current.origin} · esta PC</small>
          </span>
          <button type="button" className="pwa-quiet" onClick={() => {
            void dropWorkerLink();
            onForget(forgetPc(localStorage, current.origin));
          }}>
            Olvidar
          </button>
        </li>
      )}
      {others.map((pc) => (
        <li key={pc.origin} className="pwa-pc">
          <a className="pwa-pc-label" href={switchLink(pc, pcs)}>
            <strong>{pc.name}</strong>
            <small>{pc.origin}</small>
          </a>
          <button type="button" className="pwa-quiet" onClick={() => onForget(forgetPc(localStorage, pc.origin))}>
            Olvidar
          </button>
        </li>
      ))}
    </ul>
  );
}

/** No token for this PC, or the PC refused it: how to pair again, and the other PCs to switch to. */
export function Unpaired({ pcs, current, text, onForget }: { pcs: PairedPc[]; current: PairedPc | null; text: string | null; onForget(pcs: PairedPc[]): void }) {
  const others = pcs.filter((pc) => pc.origin !== current?.origin);
  return (
    <main className="pwa-unpaired">
      <img src="/icons/icon.svg" width="72" height="72" alt="" />
      <h1>{text ? "La PC no reconoce este celular" : "Conectá el celular con tu PC"}</h1>
      {text && (
        <p className="pwa-note pwa-note-error" role="alert">
          {text}
        </p>
      )}
      <p>{BAD_TOKEN_HELP}</p>
      {others.length > 0 && (
        <>
          <h2>Otras PCs de este celular</h2>
          <PcList pcs={others} current={null} onForget={onForget} />
        </>
      )}
    </main>
  );
}

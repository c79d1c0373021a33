import { useEffect, useState } from "react";

import type { PhoneApi } from "./api";
import type { PairedPc } from "./pairing";
import {
  PREF_LABELS, currentSubscription, disablePush, enablePush, loadPrefs, pushUnavailable, savePrefs, testPush, type NoticePrefs,
} from "./push";
import { useBusy } from "./useBusy";
import { NoteLine, PcList, useNote } from "./widgets";

function Notifications({ api }: { api: PhoneApi }) {
  const unavailable = pushUnavailable();
  const [on, setOn] = useState<boolean | null>(null);
  const [prefs, setPrefs] = useState<NoticePrefs>(() => loadPrefs(localStorage));
  const [note, setNote] = useNote();
  const [busy, act] = useBusy(setNote);

  useEffect(() => {
    if (unavailable) return;
    currentSubscription().then((subscription) => setOn(subscription !== null), () => setOn(false));
  }, [unavailable]);

  const turnOn = (wanted: NoticePrefs) =>
    act(async () => {
      const stored = await enablePush(api, wanted);
      setPrefs(stored);
      savePrefs(localStorage, stored);
      setOn(true);
      setNote({ tone: "ok", text: "Listo: este celular recibe los avisos de la PC." });
    });

  function toggle(key: keyof NoticePrefs) {
    const next = { ...prefs, [key]: !prefs[key] };
    setPrefs(next);
    savePrefs(localStorage, next);
    if (on) void turnOn(next);
  }

  return (
    <section className="pwa-section pwa-notifications">
      <h2>Notificaciones</h2>
      {unavailable ? (
        <p className="pwa-note pwa-note-error">{unavailable}</p>
      ) : (
        <>
          <p>{on ? "Activadas en este celular." : "Te avisan cuando el agente termina, falla o te necesita, aunque la app esté cerrada."}</p>
          <fieldset className="pwa-prefs" disabled={busy}>
            <legend>Avisarme</legend>
            {(Object.keys(PREF_LABELS) as (keyof NoticePrefs)[]).map((key) => (
              <label key={key}>
                <input type="checkbox" checked={prefs[key]} onChange={() => toggle(key)} />
                {PREF_LABELS[key]}
              </label>
            ))}
          </fieldset>
          <div className="pwa-actions">
            {on ? (
              <>
                <button type="button" disabled={busy} onClick={() => void act(async () => {
                  await testPush(api);
                  setNote({ tone: "ok", text: "Prueba enviada: te tiene que llegar en unos segundos." });
                })}>
                  Enviar una de prueba
                </button>
                <button type="button" className="pwa-quiet" disabled={busy} onClick={() => void act(async () => {
                  await disablePush(api);
                  setOn(false);
                  setNote({ tone: "ok", text: "Listo: este celular ya no recibe avisos." });
                })}>
                  Desactivar
                </button>
              </>
            ) : (
              <button type="button" className="pwa-primary" disabled={busy || on === null} onClick={() => void turnOn(prefs)}>
                Activar notificaciones
              </button>
            )}
          </div>
        </>
      )}
      <NoteLine note={note} />
    </section>
  );
}

export function SettingsTab({ api, pc, pcs, onPcs }: { api: PhoneApi; pc: PairedPc; pcs: PairedPc[]; onPcs(pcs: PairedPc[]): void }) {
  return (
    <>
      <Notifications api={api} />
      <section className="pwa-section">
        <h2>PCs</h2>
        <PcList pcs={pcs} current={pc} onForget={onPcs} />
        <p className="pwa-hint">
          Cada PC tiene su propia app en este celular, con su propio link: para sumar otra, escaneá su QR (PellMorane → «Conectar el celular») y agregala también a la pantalla de inicio. Esta lista no cambia al emparejar otra PC.
        </p>
      </section>
    </>
  );
}

// The page "Conectar el celular": phone access on and off, the links and their QR, HTTPS, notifications
// and the voice settings.

import { useCallback, useEffect, useState } from "react";

import { OUTSIDE_LINKS } from "../../base/outsideLinks";
import { SETTINGS } from "../../base/storageKeys";
import { errorText, loadSetting, openUrl } from "../../bridge";
import { remotePushTest, remoteQr, remoteRegenerateToken, remoteSetEnabled, remoteStatus, type RemoteStatus } from "../../bridge/remote";
import { VoiceSection } from "../voice";
import { confirmAction, copyToClipboard, failedWith, FAILURE_TITLES, Icon, notify, Spinner } from "../widgets";
import {
  chosenLink, devicesText, headerPill, linkKind, maskLink, pairingLink, PHONE_APP_BUILD, portHelp, pushTestText, qrLink, serveCommand,
  svgDataUrl, tailscaleText,
} from "./remoteLogic";

function copy(text: string, what: "Link" | "Comando"): void {
  void copyToClipboard(text).then((ok) => { if (ok) notify.info(`${what} copiado`); });
}

export function RemotePage() {
  const [status, setStatus] = useState<RemoteStatus | null>(null);
  const [index, setIndex] = useState(0);
  const [qr, setQr] = useState<{ link: string; svg: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [pairingOn, setPairingOn] = useState(false);
  const service = loadSetting(SETTINGS.remoteAccountService.name, SETTINGS.remoteAccountService.fallback);

  const read = useCallback(async () => {
    try {
      setStatus(await remoteStatus());
    } catch (failure) {
      notify.error("No se pudo leer el estado", errorText(failure));
    }
  }, []);
  useEffect(() => void read(), [read]);

  const chosen = chosenLink(status, index);
  const pairing = pairingLink(chosen, status?.tailscaleName ?? null, typeof service === "string" ? service : "");
  const target = qrLink(chosen, pairing, pairingOn);
  const enabled = status?.enabled ?? false;
  useEffect(() => {
    if (!target || !enabled) return;
    let live = true;
    // The link is listed beside the box with its copy button, so a QR that failed leaves the box empty only.
    remoteQr(target).then((svg) => { if (live) setQr({ link: target, svg }); }, () => {});
    return () => { live = false; };
  }, [target, enabled]);

  if (!status) return <div className="editor-overlay"><Spinner size={20} /></div>;
  const pill = headerPill(status);
  const help = portHelp(status);

  const toggle = async () => {
    setBusy(true);
    try {
      setStatus(await remoteSetEnabled(!status.enabled));
    } catch (failure) {
      notify.error("No se pudo cambiar el acceso", errorText(failure));
      // A change that could not be saved may be in force all the same: the page shows what holds now.
      await read();
    } finally {
      setBusy(false);
    }
  };
  const regenerate = async () => {
    const yes = await confirmAction("Generar un link nuevo", "Los celulares conectados con el link anterior dejan de tener acceso hasta que escaneen el QR nuevo.", "Generar");
    if (!yes) return;
    try {
      setStatus(await remoteRegenerateToken());
    } catch (failure) {
      notify.error("No se pudo generar el link", errorText(failure));
      await read();
    }
  };
  const pushTest = async () => {
    try {
      notify.info("Prueba enviada", pushTestText(await remotePushTest()));
    } catch (failure) {
      notify.error("No se pudo enviar la prueba", errorText(failure));
    }
  };

  return (
    <div className="doc-page remote-page">
      <div className="doc-header">
        <div className="doc-kicker"><Icon name="device-mobile" /> Acceso desde el celular</div>
        <h1 className="doc-title">Conectar el celular</h1>
        <div className="doc-meta">
          <span className={`pill${pill.tone ? ` ${pill.tone}` : ""}`}>{pill.label}</span>
          <span>{tailscaleText(status)}</span>
        </div>
      </div>
      <div className="doc-actions">
        {status.enabled ? (
          <button type="button" className="button" disabled={busy} onClick={() => void toggle()}><Icon name="debug-stop" /> Apagar el acceso</button>
        ) : (
          <button type="button" className="button primary" disabled={busy} onClick={() => void toggle()}><Icon name="play" /> Activar el acceso</button>
        )}
        <button type="button" className="button" onClick={() => void read()}><Icon name="refresh" /> Actualizar</button>
        <span className="spacer" />
        <button type="button" className="button" onClick={() => void regenerate()}><Icon name="key" /> Generar link nuevo</button>
      </div>
      <div className="doc-section remote-section">
        {status.error ? (
          <div className="editor-banner warning"><Icon name="warning" />
            <span className="editor-banner-text">
              {status.error}
              <span className="remote-port-help">{help.before}<code>{help.file}</code>{help.after}</span>
            </span>
          </div>
        ) : null}
        {!status.pwaReady ? (
          <div className="editor-banner warning"><Icon name="warning" />
            <span className="editor-banner-text">Falta compilar la app del celular. En la carpeta de PellMorane corré <code>{PHONE_APP_BUILD}</code> y tocá Actualizar.</span>
          </div>
        ) : null}
        <p>Desde el celular ves tus sesiones de todos los proyectos, contestás preguntas, aprobás permisos, le escribís al agente y corrés rutinas. Funciona mientras PellMorane esté abierto o en la bandeja.</p>
        {!status.tailscaleIp ? (
          <div className="remote-steps">
            <h3>1. Instalá Tailscale en la PC y en el celular</h3>
            <p>Con la misma cuenta en los dos. Así el celular llega a la PC desde cualquier red, sin abrir nada a internet.</p>
            <div className="form-row">
              <button type="button" className="button" onClick={() => void openUrl(OUTSIDE_LINKS.tailscaleDownload).catch(failedWith(FAILURE_TITLES.openLink))}>
                <Icon name="link-external" /> Descargar Tailscale
              </button>
            </div>
          </div>
        ) : null}
        {status.enabled && chosen ? (
          <div className="remote-connect">
            <div className="remote-qr">{qr && qr.link === target ? <img alt="QR" src={svgDataUrl(qr.svg)} /> : null}</div>
            <div className="remote-links">
              <p>Escaneá el QR con la cámara del celular</p>
              {pairing ? (
                <label className="remote-pairing">
                  <input type="checkbox" checked={pairingOn} onChange={(e) => setPairingOn(e.target.checked)} />
                  Agregar esta PC a mi cuenta en quernal (varios teléfonos y computadoras)
                </label>
              ) : null}
              {status.urls.map((url, i) => (
                <label key={url} className="remote-url">
                  <input type="radio" name="remote-url" checked={url === chosen} onChange={() => setIndex(i)} />
                  <span className="remote-url-kind">{linkKind(url)}</span>
                  <code>{maskLink(url)}</code>
                </label>
              ))}
              <div className="form-row">
                <button type="button" className="button" onClick={() => copy(target ?? chosen, "Link")}><Icon name="copy" /> Copiar link</button>
              </div>
            </div>
          </div>
        ) : null}
        {status.running && status.tailscaleName ? (
          <div className="remote-steps">
            <h3>Para instalarla como app en el celular (opcional)</h3>
            <p>Los celulares solo instalan apps web por HTTPS. Tailscale te da HTTPS gratis con un comando, una sola vez:</p>
            <div className="form-row">
              <code>{serveCommand(status.port)}</code>
              <button type="button" className="button" onClick={() => copy(serveCommand(status.port), "Comando")}><Icon name="copy" /> Copiar</button>
            </div>
            <p>Después usá la opción HTTPS del QR y, en el celular, «Agregar a la pantalla de inicio».</p>
          </div>
        ) : null}
        {status.enabled ? (
          <div className="remote-steps">
            <h3>Notificaciones en el celular</h3>
            {status.pushDevices === 0 ? (
              <p>Ningún dispositivo las activó todavía. En la app del celular tocá la campanita (necesita el link HTTPS).</p>
            ) : (
              <>
                <p>{devicesText(status.pushDevices)}</p>
                <div className="form-row">
                  <button type="button" className="button" onClick={() => void pushTest()}><Icon name="bell" /> Enviar una de prueba</button>
                </div>
              </>
            )}
          </div>
        ) : null}
        <VoiceSection />
        <div className="remote-note"><Icon name="shield" />
          <span>El link da control total del agente de esta PC: tratalo como una contraseña. Solo responde a Tailscale y a esta PC; si lo compartiste por error, generá uno nuevo.</span>
        </div>
      </div>
    </div>
  );
}

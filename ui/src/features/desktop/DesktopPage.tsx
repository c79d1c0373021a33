// The page "Control de la PC": switches, the browser bridge, blocked programs and what the agent did.

import { useState, type ReactNode } from "react";

import { LINUX_TEXTS } from "../../base/linuxTexts";
import { OUTSIDE_LINKS } from "../../base/outsideLinks";
import { errorText, openUrl } from "../../bridge";
import { desktopBrowserRestart, desktopStopAll } from "../../bridge/desktop";
import { confirmAction, failedWith, FAILURE_TITLES, Icon, notify, Spinner, Toggle } from "../widgets";
import {
  activityTime, agentUsingPc, batteryText, blockedWith, bridgePill, PAGE_PERIOD_MS, sessionText, shownActivity, statePill, stopAllText,
} from "../../common/desktop/desktopLogic";
import { useDesktopStatus, useInUseClock } from "./useDesktopStatus";

export const MISSING_FEATURE =
  "Esta versión de PellMorane todavía no tiene el control de la PC. Cerrala y volvé a abrirla después de armar la versión nueva con scripts/build.";

function Pill({ tone, children }: { tone?: string | null; children: ReactNode }) {
  return <span className={`pill${tone ? ` ${tone}` : ""}`}>{children}</span>;
}

export function DesktopPage() {
  const { status, error, refresh, update } = useDesktopStatus(PAGE_PERIOD_MS);
  const now = useInUseClock(status);
  const [busy, setBusy] = useState(false);
  const [token, setToken] = useState("");
  const [typed, setTyped] = useState("");

  // Every action: busy while it runs, its failure shown under its own title.
  const act = async (title: string, action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      notify.error(title, errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  if (!status && error) {
    return (
      <div className="doc-page remote-page">
        <h1 className="doc-title">Control de la PC</h1>
        <div className="editor-banner warning"><Icon name="warning" /><span className="editor-banner-text">{MISSING_FEATURE}</span></div>
      </div>
    );
  }
  if (!status) return <div className="editor-overlay"><Spinner size={20} /></div>;

  const using = agentUsingPc(status, now);
  const pill = statePill(status, using);
  const battery = batteryText(status);
  const bridge = bridgePill(status);
  const locked = status.machine.locked || !status.machine.interactive;

  const saveToken = () => act("No se pudo guardar el token", async () => {
    await update({ browserToken: token });
    setToken("");
    notify.info("Token guardado", "La próxima vez que el agente use el navegador se conecta sin pedirte aprobación.");
  });
  const block = () => act("No se pudo agregar", async () => {
    const blocked = blockedWith(status.blocked, typed);
    if (!blocked) return;
    await update({ blocked });
    setTyped("");
  });
  const stopAll = async () => {
    const yes = await confirmAction("Detener todo", "Corta todas las sesiones del agente que estén trabajando y pausa el control de la PC.", "Detener");
    if (!yes) return;
    await act("No se pudo detener", async () => {
      const count = await desktopStopAll();
      notify.info("Listo", stopAllText(count));
      await refresh();
    });
  };

  return (
    <div className="doc-page remote-page desktop-page">
      <div className="doc-header">
        <div className="doc-kicker"><Icon name="vm" /> Tu PC</div>
        <h1 className="doc-title">Control de la PC</h1>
        <div className="doc-meta">
          <Pill tone={pill.tone}>{pill.label}</Pill>
          <span>{sessionText(status)}</span>
          {battery ? <span>{battery}</span> : null}
          <span>{status.machine.keepAwake ? "No se suspende sola" : "Puede suspenderse sola"}</span>
        </div>
      </div>
      <div className="doc-actions">
        {status.enabled ? (
          <button type="button" className="button" disabled={busy || !status.available}
            onClick={() => void act("No se pudo cambiar", () => update({ enabled: false }))}>
            <Icon name="circle-slash" /> Apagar
          </button>
        ) : (
          <button type="button" className="button primary" disabled={busy || !status.available}
            onClick={() => void act("No se pudo cambiar", () => update({ enabled: true }))}>
            <Icon name="play" /> Permitir que el agente use la PC
          </button>
        )}
        {status.enabled ? (
          <button type="button" className="button" disabled={busy} onClick={() => void act("No se pudo cambiar", () => update({ paused: !status.paused }))}>
            <Icon name={status.paused ? "debug-continue" : "debug-pause"} /> {status.paused ? "Reanudar" : "Pausar"}
          </button>
        ) : null}
        <button type="button" className="button" disabled={busy} onClick={() => void stopAll()}><Icon name="debug-stop" /> Detener todo</button>
        <span className="spacer" />
        <button type="button" className="button" onClick={() => void refresh()}><Icon name="refresh" /> Actualizar</button>
      </div>
      <div className="doc-section remote-section">
        <p>{LINUX_TEXTS.pcIntro}</p>
        {!status.available ? (
          <div className="editor-banner warning"><Icon name="warning" />
            <span className="editor-banner-text">El servidor del control de la PC no pudo arrancar. Reiniciá PellMorane.</span></div>
        ) : null}
        {status.machine.lidSleeps ? (
          <div className="editor-banner warning"><Icon name="warning" />
            <span className="editor-banner-text">
              {`${LINUX_TEXTS.pcLidStart}${status.machine.onBattery ? LINUX_TEXTS.pcLidOnBattery : LINUX_TEXTS.pcLidPluggedIn}.`}
            </span></div>
        ) : null}
        {locked ? (
          <div className="editor-banner"><Icon name="lock" />
            <span className="editor-banner-text">La sesión está bloqueada: el agente puede leer y usar controles por accesibilidad, pero no mover el mouse, teclear ni capturar la pantalla hasta que la desbloquees.</span></div>
        ) : null}

        <div className="remote-steps">
          <h3><Icon name="browser" /> Tu Chrome, con tus sesiones</h3>
          <p>Para que el agente use tu Chrome real (Gmail, Meta Business, consolas web…) sin volver a iniciar sesión, instalá la extensión oficial de Playwright, abrila y copiá el token que muestra. Con el token se conecta sola, sin pedirte aprobación cada vez: sin token, la primera conexión espera que toques «Permitir» en Chrome.</p>
          <div className="form-row">
            <button type="button" className="button" onClick={() => void openUrl(OUTSIDE_LINKS.playwrightExtension).catch(failedWith(FAILURE_TITLES.openLink))}>
              <Icon name="link-external" /> Instalar la extensión
            </button>
            <Pill tone={bridge.tone}>{bridge.label}</Pill>
          </div>
          <div className="voice-model desktop-token">
            <input className="input" type="password" autoComplete="off" spellCheck={false} value={token}
              placeholder={status.browserConfigured ? "Token guardado. Pegá otro para reemplazarlo" : "PLAYWRIGHT_MCP_EXTENSION_TOKEN"}
              onChange={(e) => setToken(e.target.value)} />
            <button type="button" className="button primary" disabled={busy || token.trim() === ""} onClick={() => void saveToken()}>Guardar</button>
            <button type="button" className="button" disabled={busy}
              onClick={() => void act("No se pudo reiniciar", async () => { await desktopBrowserRestart(); await refresh(); })}>
              <Icon name="refresh" /> Reconectar
            </button>
          </div>
          <Toggle on={status.browser} label="Ofrecerle al agente las herramientas del navegador" disabled={busy}
            onChange={(browser) => void act("No se pudo cambiar", () => update({ browser }))} />
          {status.browser !== status.browserActive ? <div className="desktop-note">Se aplica cuando reinicies PellMorane.</div> : null}
        </div>

        <div className="remote-steps">
          <h3><Icon name="shield" /> Apps que el agente no puede tocar</h3>
          <p>Consolas, administradores de contraseñas y herramientas del sistema vienen bloqueadas. PellMorane también: así el agente no puede aprobarse sus propios permisos.</p>
          <div className="desktop-chips">
            {status.blocked.map((name) => (
              <span key={name} className="desktop-chip">
                {name}
                <button type="button" aria-label={`Quitar ${name}`} title={`Quitar ${name}`} disabled={busy}
                  onClick={() => void act("No se pudo quitar", () => update({ blocked: status.blocked.filter((b) => b !== name) }))}>
                  <Icon name="close" />
                </button>
              </span>
            ))}
          </div>
          <div className="form-row">
            <input className="input" value={typed} placeholder={LINUX_TEXTS.pcBlockedPlaceholder} onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => { if (e.key === "Enter") void block(); }} />
            <button type="button" className="button" disabled={typed.trim() === ""} onClick={() => void block()}><Icon name="add" /> Bloquear</button>
          </div>
        </div>

        <div className="remote-steps desktop-activity">
          <h3><Icon name="history" /> Qué hizo el agente</h3>
          {status.activity.length === 0 ? <p>Todavía nada en esta sesión de PellMorane.</p> : (
            <ul className="desktop-activity-list">
              {shownActivity(status).map((entry, i) => (
                <li key={`${entry.at}-${i}`} className={entry.ok ? undefined : "failed"}>
                  <Icon name={entry.channel === "browser" ? "globe" : "vm"} />
                  <span className="desktop-activity-time">{activityTime(entry.at)}</span>
                  <span className="desktop-activity-text">{entry.summary}</span>
                  {entry.ok ? null : <Icon name="error" />}
                </li>
              ))}
            </ul>
          )}
        </div>

        <div className="remote-note"><Icon name="info" /><span>{LINUX_TEXTS.pcNote}</span></div>
      </div>
    </div>
  );
}

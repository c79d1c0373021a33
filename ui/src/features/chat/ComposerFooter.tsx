// The composer's footer: the agent, model and effort pills, the active-file, mention and image buttons,
// how full the context is, the key hints, and stop and send.
import { formatCount, formatPercent } from "../../base/format";
import { variantLabel, type ModelOption } from "../agent";
import { Icon, Kbd } from "../widgets";
import { pickAgent, pickEffort, pickModel } from "./composerPickers";
import { ringArc, ringLevel, RING_RADIUS } from "../../common/chat/composerLogic";

function ContextRing({ usage }: { usage: { used: number; limit: number; ratio: number } }) {
  const level = ringLevel(usage.ratio);
  const arc = ringArc(usage.ratio);
  return (
    <span className={level ? `context-ring ${level}` : "context-ring"}
      title={`Contexto usado: ${formatCount(usage.used)} de ${formatCount(usage.limit)} tokens (${formatPercent(usage.ratio)})`}>
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
        <circle className="context-ring-track" cx="8" cy="8" r={RING_RADIUS} fill="none" />
        <circle className="context-ring-arc" cx="8" cy="8" r={RING_RADIUS} fill="none" strokeDasharray={arc.circumference}
          strokeDashoffset={arc.offset} transform="rotate(-90 8 8)" />
      </svg>
      <span>{formatPercent(usage.ratio)}</span>
    </span>
  );
}

export interface ComposerFooterProps {
  agentName: string;
  model: ModelOption | undefined;
  variant: string | undefined;
  includeActiveFile: boolean;
  usage: { used: number; limit: number; ratio: number } | null;
  compact: boolean;
  busy: boolean;
  // Nothing to send: no text and no context.
  empty: boolean;
  sending: boolean;
  sendDisabled: boolean;
  onShowActiveFile(): void;
  onMention(): void;
  onAttach(): void;
  onStop(): void;
  onSend(now: boolean): void;
}

export function ComposerFooter(props: ComposerFooterProps) {
  const { agentName, model, variant, usage, compact, busy, empty, sending } = props;
  const sendTitle = busy ? "Dejar en cola (Enter) · Ctrl+Enter para enviarlo ya" : "Enviar (Enter)";
  return (
    <div className="composer-footer">
      <button type="button" className="composer-pill agent-pill" title="Modo del agente" onClick={() => void pickAgent()}>
        <Icon name={agentName === "plan" ? "checklist" : "hubot"} /> {agentName}
      </button>
      <button type="button" className="composer-pill" title="Elegir modelo" onClick={() => void pickModel()}>
        <Icon name="sparkle" /> {model ? model.name : "Conectá un proveedor"} <Icon name="chevron-down" />
      </button>
      {model && model.variants.length > 0 ? (
        <button type="button" className={variant ? "composer-pill set" : "composer-pill"} title="Esfuerzo de razonamiento" onClick={() => void pickEffort()}>
          <Icon name="lightbulb" /> {variantLabel(variant)}
        </button>
      ) : null}
      {!props.includeActiveFile ? (
        <button type="button" className="composer-icon" title="Volver a incluir el archivo activo" aria-label="Volver a incluir el archivo activo"
          onClick={props.onShowActiveFile}><Icon name="eye" /></button>
      ) : null}
      <button type="button" className="composer-icon" title="Mencionar archivo (@)" aria-label="Mencionar archivo (@)" onClick={props.onMention}><Icon name="mention" /></button>
      <button type="button" className="composer-icon" title="Adjuntar imagen" aria-label="Adjuntar imagen" onClick={props.onAttach}><Icon name="attach" /></button>
      <span className="composer-spacer" />
      {usage ? <ContextRing usage={usage} /> : null}
      {!compact ? (
        <span className="composer-hint">
          {busy
            ? <><Kbd keys="enter" /> en cola · <Kbd keys="ctrl+enter" /> enviar ya · <Kbd keys="escape" /> detener</>
            : <><Kbd keys="enter" /> enviar · <Kbd keys="shift+enter" /> línea</>}
        </span>
      ) : null}
      {busy ? (
        <button type="button" className="composer-send stop" title="Detener (Esc)" aria-label="Detener (Esc)" onClick={props.onStop}>
          <Icon name="debug-stop" />
        </button>
      ) : null}
      {busy && empty ? null : (
        <button type="button" className={busy ? "composer-send queue" : "composer-send"} disabled={props.sendDisabled}
          title={sendTitle} aria-label={sendTitle} onClick={(e) => props.onSend(e.ctrlKey || e.metaKey)}>
          <Icon name={sending ? "loading" : busy ? "list-ordered" : "send"} spin={sending} />
        </button>
      )}
    </div>
  );
}

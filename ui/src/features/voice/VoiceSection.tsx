// "Audios desde el celular": the speech-to-text service the PC transcribes the phone's voice messages with.

import { useEffect, useMemo, useState } from "react";

import { errorText, openUrl } from "../../bridge";
import { voiceGet, voiceSet, voiceTest, type VoiceStatus } from "../../bridge/voice";
import { failedWith, FAILURE_TITLES, Icon, notify, Segmented } from "../widgets";
import { voiceActions } from "./voiceActions";
import { chooseService, detectService, fieldsOf, keyPlaceholder, VOICE_PRESETS, type VoiceFields, type VoiceService } from "./voiceLogic";

const SERVICES = (Object.keys(VOICE_PRESETS) as VoiceService[]).map((value) => ({ value, label: VOICE_PRESETS[value].label }));

export const VOICE_KEY_NOTE = "La clave queda guardada en esta PC: el celular nunca la ve.";

export function VoiceSection() {
  const [status, setStatus] = useState<VoiceStatus | null>(null);
  const [fields, setFields] = useState<VoiceFields>({ baseUrl: "", model: "", language: "es" });
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState<"save" | "test" | null>(null);
  const actions = useMemo(() => voiceActions({
    set: voiceSet, test: voiceTest, errorText,
    showInfo: (title, detail) => notify.info(title, detail),
    showError: (title, detail) => notify.error(title, detail),
  }), []);

  useEffect(() => {
    let live = true;
    voiceGet().then((stored) => {
      if (!live) return;
      setStatus(stored);
      setFields(fieldsOf(stored));
    }, (failure) => notify.error("No se pudo leer la configuración de audios", errorText(failure)));
    return () => { live = false; };
  }, []);

  if (!status) return null;
  const service = detectService(fields.baseUrl);
  const preset = VOICE_PRESETS[service];
  const run = async (mark: "save" | "test") => {
    setBusy(mark);
    try {
      const next = await (mark === "save" ? actions.save(fields, key) : actions.probe(fields, key));
      if (next) {
        setStatus(next);
        setKey("");
      }
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="remote-steps voice-settings">
      <h3><Icon name="mic" /> Audios desde el celular</h3>
      <p>
        El celular graba, esta PC lo transcribe con un servicio compatible con la API de OpenAI (<code>/audio/transcriptions</code>) y el texto queda en el mensaje para que lo revises antes de mandarlo. {VOICE_KEY_NOTE}
      </p>
      <div className="voice-grid">
        <span className="voice-label">Servicio</span>
        <Segmented value={service} options={SERVICES} onChange={(s) => setFields((f) => chooseService(f, s))} />
        <span className="voice-label">URL base</span>
        <input className="input" spellCheck={false} placeholder="http://127.0.0.1:8000/v1" value={fields.baseUrl}
          onChange={(e) => setFields({ ...fields, baseUrl: e.target.value })} />
        <span className="voice-label">Modelo</span>
        <div className="voice-model">
          <input className="input" placeholder="whisper-1" value={fields.model} onChange={(e) => setFields({ ...fields, model: e.target.value })} />
          {preset.models.map((model) => (
            <button key={model} type="button" className={`chip-btn${model === fields.model ? " active" : ""}`} onClick={() => setFields({ ...fields, model })}>{model}</button>
          ))}
        </div>
        <span className="voice-label">Idioma</span>
        <input className="input voice-lang" placeholder="vacío = detectar" value={fields.language} onChange={(e) => setFields({ ...fields, language: e.target.value })} />
        <span className="voice-label">API key</span>
        <div className="voice-model">
          <input className="input" type="password" autoComplete="off" value={key} placeholder={keyPlaceholder(status.keyHint, service)}
            title={status.keyHint ? "Para cambiarla, pegá otra y guardá" : undefined} onChange={(e) => setKey(e.target.value)} />
          {preset.keyPage ? (
            <button type="button" className="button" onClick={() => void openUrl(preset.keyPage!).catch(failedWith(FAILURE_TITLES.openLink))}>
              <Icon name="link-external" /> Conseguir clave
            </button>
          ) : null}
        </div>
      </div>
      <div className="form-row">
        <button type="button" className="button primary" disabled={busy !== null} onClick={() => void run("save")}>
          <Icon name={busy === "save" ? "loading" : "save"} spin={busy === "save"} /> Guardar
        </button>
        <button type="button" className="button" disabled={busy !== null || fields.baseUrl.trim() === "" || fields.model.trim() === ""} onClick={() => void run("test")}>
          <Icon name={busy === "test" ? "loading" : "beaker"} spin={busy === "test"} /> Probar
        </button>
        <span className={`pill${status.ready ? " ok" : ""}`}>{status.ready ? "Activo" : "Sin configurar"}</span>
      </div>
    </div>
  );
}

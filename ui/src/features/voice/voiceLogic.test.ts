import { describe, expect, it } from "vitest";

import type { VoiceStatus } from "../../bridge/voice";
import { voiceActions } from "./voiceActions";
import { chooseService, detectService, fieldsOf, keyPlaceholder, VOICE_PRESETS } from "./voiceLogic";

const OPENAI = VOICE_PRESETS.openai.baseUrl;
const GROQ = VOICE_PRESETS.groq.baseUrl;

describe("presets", () => {
  it.each<[string, string, string]>([
    ["openai", OPENAI, "openai"],
    ["openai with trailing slashes and spaces", ` ${OPENAI}// `, "openai"],
    ["groq", GROQ, "groq"],
    ["a local server", "http://127.0.0.1:8000/v1", "custom"],
    ["empty", "", "custom"],
  ])("detects %s", (_name, baseUrl, service) => expect(detectService(baseUrl)).toBe(service));

  it.each<[string, { baseUrl: string; model: string }, "openai" | "groq" | "custom", { baseUrl: string; model: string }]>([
    ["Groq to OpenAI takes OpenAI's first model", { baseUrl: GROQ, model: "whisper-large-v3" }, "openai", { baseUrl: OPENAI, model: "gpt-4o-mini-transcribe" }],
    ["a model the preset offers is kept", { baseUrl: "http://x/v1", model: "whisper-1" }, "openai", { baseUrl: OPENAI, model: "whisper-1" }],
    ["OpenAI to Otro empties the address, keeps the model", { baseUrl: OPENAI, model: "whisper-1" }, "custom", { baseUrl: "", model: "whisper-1" }],
    ["Otro while already custom changes nothing", { baseUrl: "http://x/v1", model: "m" }, "custom", { baseUrl: "http://x/v1", model: "m" }],
  ])("%s", (_name, from, service, to) => expect(chooseService({ ...from, language: "es" }, service)).toEqual({ ...to, language: "es" }));

  it("shows a fresh installation as OpenAI's first model in Spanish, and stored settings as stored", () => {
    expect(fieldsOf({ baseUrl: "", model: "", language: "" })).toEqual({ baseUrl: OPENAI, model: "gpt-4o-mini-transcribe", language: "es" });
    expect(fieldsOf({ baseUrl: GROQ, model: "whisper-large-v3", language: "" })).toEqual({ baseUrl: GROQ, model: "whisper-large-v3", language: "" });
  });

  it.each<[string | null, "openai" | "custom", string]>([
    ["…abcd", "openai", "Guardada (…abcd)"],
    [null, "openai", "Pegá la clave"],
    [null, "custom", "Opcional"],
  ])("key placeholder for hint %s on %s", (hint, service, text) => expect(keyPlaceholder(hint, service)).toBe(text));
});

describe("Guardar and Probar", () => {
  const ready: VoiceStatus = { baseUrl: OPENAI, model: "whisper-1", language: "es", keyHint: "…abcd", ready: true };
  function setup(testAnswer: string | null, failSet?: string) {
    const sent: unknown[] = [];
    const shown: string[] = [];
    const actions = voiceActions({
      set: async (settings) => {
        sent.push(settings);
        if (failSet) throw new Error(failSet);
        return ready;
      },
      test: async () => testAnswer,
      showInfo: (t, d) => shown.push(`info ${t}: ${d}`),
      showError: (t, d) => shown.push(`error ${t}: ${d}`),
      errorText: (f) => (f instanceof Error ? f.message : String(f)),
    });
    return { actions, sent, shown };
  }
  const fields = { baseUrl: OPENAI, model: "whisper-1", language: "es" };

  it("keeps the stored key when the field is empty and sends a typed one", async () => {
    const { actions, sent, shown } = setup(null);
    expect(await actions.save(fields, "   ")).toBe(ready);
    await actions.save(fields, "sk-nueva");
    expect(sent).toEqual([{ ...fields, apiKey: null }, { ...fields, apiKey: "sk-nueva" }]);
    expect(shown[0]).toBe("info Audios configurados: El celular ya muestra el botón del micrófono.");
  });

  it("reads a text answer of the test as its failure, after storing", async () => {
    const { actions, sent, shown } = setup("la clave no sirve (HTTP 401)");
    expect(await actions.probe(fields, "")).toBe(ready);
    expect(sent).toHaveLength(1);
    expect(shown).toEqual(["error La prueba falló: la clave no sirve (HTTP 401)"]);
  });

  it("says the service answered when the test gives nothing", async () => {
    const { actions, shown } = setup(null);
    await actions.probe(fields, "");
    expect(shown).toEqual([`info La transcripción responde: whisper-1 en ${OPENAI} aceptó un audio de prueba.`]);
  });

  it("reports a failed store under each button's title", async () => {
    const { actions, shown } = setup(null, "no se pudo escribir");
    expect(await actions.save(fields, "")).toBeNull();
    expect(await actions.probe(fields, "")).toBeNull();
    expect(shown).toEqual(["error No se pudo guardar: no se pudo escribir", "error La prueba falló: no se pudo escribir"]);
  });
});

import { describe, expect, it } from "vitest";

import { ApiError } from "../api";
import { fakePhoneApi } from "../testing/fakeApi";
import { MIC_BUSY, MIC_DENIED, MIC_MISSING, micFailureText, recordingClock, recordingType, transcribe, withDictation } from "./dictation";

describe("dictation", () => {
  it("adds the dictated words at the end of the draft", () => {
    const cases: Array<[string, string, string]> = [
      ["", "hola", "hola"],
      ["  ", "hola", "hola"],
      ["revisá", "el login", "revisá el login"],
      ["revisá\n", "el login", "revisá\nel login"],
      ["revisá", "", "revisá"],
    ];
    for (const [draft, text, expected] of cases) expect(withDictation(draft, text), JSON.stringify([draft, text])).toBe(expected);
  });

  it("records in the first format the browser has, Safari's mp4 included", () => {
    expect(recordingType((t) => t.startsWith("audio/webm"))).toBe("audio/webm;codecs=opus");
    expect(recordingType((t) => t === "audio/mp4")).toBe("audio/mp4");
    expect(recordingType(() => false)).toBeUndefined();
  });

  it("says why the microphone didn't open", () => {
    const cases: Array<[unknown, string]> = [
      [new DOMException("denied", "NotAllowedError"), MIC_DENIED],
      [new DOMException("none", "NotFoundError"), MIC_MISSING],
      [new DOMException("in use", "NotReadableError"), MIC_BUSY],
      [new Error("otra cosa"), "otra cosa"],
    ];
    for (const [error, text] of cases) expect(micFailureText(error)).toBe(text);
  });

  it("sends the audio with its type and passes the PC's refusal on unchanged", async () => {
    let refusal: ApiError | null = null;
    const { api, calls } = fakePhoneApi(() => {
      if (refusal) throw refusal;
      return { text: "  hola desde el servicio " };
    });
    const audio = new Blob([new Uint8Array([1, 2, 3])], { type: "audio/ogg;codecs=opus" });
    expect(await transcribe(api, audio)).toBe("hola desde el servicio");
    expect(calls[0]!.path).toBe("/hub/transcribe");
    expect(new Headers(calls[0]!.init?.headers).get("Content-Type")).toBe("audio/ogg;codecs=opus");
    expect(calls[0]!.body).toBe(audio);
    refusal = new ApiError("Falta configurar la transcripción en la PC: PellMorane → «Conectar el celular» → Audios", 409);
    await expect(transcribe(api, audio)).rejects.toThrow(refusal.message);
  });

  it.each([
    ["just begun", 0, "0:00"],
    ["most of a second", 999, "0:00"],
    ["one second", 1000, "0:01"],
    ["just under a minute", 59_999, "0:59"],
    ["a minute and five seconds", 65_000, "1:05"],
    ["over ten minutes", 754_000, "12:34"],
    ["a clock a little behind the start", -300, "0:00"],
  ])("shows a recording %s long as it runs", (_, ms, shown) => {
    expect(recordingClock(ms)).toBe(shown);
  });
});

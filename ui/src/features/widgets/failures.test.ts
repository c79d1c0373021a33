import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { copyToClipboard, failedWith, NO_CLIPBOARD } from "./failures";
import { toasts } from "./instance";

const shown = () => toasts.store.getState().toasts.map((t) => [t.kind, t.title, t.detail]);

beforeEach(() => {
  for (const t of toasts.store.getState().toasts) toasts.dismissToast(t.id);
});
afterEach(() => vi.unstubAllGlobals());

it("copies, or shows why not: no clipboard in this window, or the browser's refusal", async () => {
  const cases: Array<[string, unknown, boolean, string[][]]> = [
    ["copied", { clipboard: { writeText: async () => {} } }, true, []],
    ["no clipboard", {}, false, [["error", "No se pudo copiar", NO_CLIPBOARD]]],
    ["refused", { clipboard: { writeText: () => Promise.reject(new Error("Write permission denied.")) } }, false,
      [["error", "No se pudo copiar", "Write permission denied."]]],
  ];
  for (const [name, navigator, ok, toastsShown] of cases) {
    for (const t of toasts.store.getState().toasts) toasts.dismissToast(t.id);
    vi.stubGlobal("navigator", navigator);
    expect(await copyToClipboard("abc1234"), name).toBe(ok);
    expect(shown(), name).toEqual(toastsShown);
  }
});

it("failedWith shows the program's text under the fixed title", async () => {
  await Promise.reject("la carpeta no existe: /tmp/x").catch(failedWith("No se pudo abrir el archivo"));
  expect(shown()).toEqual([["error", "No se pudo abrir el archivo", "la carpeta no existe: /tmp/x"]]);
});

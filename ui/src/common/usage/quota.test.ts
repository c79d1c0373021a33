import { describe, expect, it } from "vitest";

import type { AccountUsage, GoUsage, ProviderSpend } from "../../bridge/accounts";
import { barValue, chatGptQuota, goQuota, parseGoLimits, rowTone, storedLimits } from "./quota";

const NOW = new Date(2026, 5, 3, 14, 0).getTime();
const AT = (h: number, m: number, day = 3) => new Date(2026, 5, day, h, m).getTime();
const LIMITS = { fiveHours: 12, week: 30, month: 60 };
const spend = (extra: Partial<ProviderSpend> = {}): ProviderSpend => ({ fiveHours: 3, week: 6, month: 9, oldestFiveHours: null, measuredAt: AT(13, 55), ...extra });
const none = { go: null, goError: null, usage: null, error: null, limits: LIMITS };

describe("the Go quota", () => {
  it("real windows: fixed order, a missing window at 0 %, amounts from the caps", () => {
    const go: GoUsage = { windows: [{ usedPercent: 50, windowSeconds: 604_800, resetsAt: AT(18, 30) }], measuredAt: AT(13, 58) };
    const q = goQuota({ ...none, go, usage: spend({ fiveHours: 100 }), error: "spend falló" }, NOW);
    expect(q.rows).toEqual([
      { label: "Últimas 5 h", ratio: 0, detail: "US$ 0,00 de US$ 12,00" },
      { label: "Últimos 7 días", ratio: 0.5, detail: "US$ 15,00 de US$ 30,00 · Se renueva a las 18:30" },
      { label: "Últimos 30 días", ratio: 0, detail: "US$ 0,00 de US$ 60,00" },
    ]);
    expect(q).toMatchObject({
      badge: null, error: null, tone: "", label: "Go 50 %",
      tooltip: "Cuota real de OpenCode Go: 50 % en últimos 7 días",
      note: "Cuota real de OpenCode Go (montos según tus topes) · medida a las 13:58",
    });
  });

  it("estimate from local spend: over the cap is red, a cap of 0 is 0 %, the five-hour row says when it frees", () => {
    const q = goQuota({ ...none, usage: spend({ fiveHours: 15, week: 5, oldestFiveHours: AT(10, 15) }), limits: { fiveHours: 12, week: 0, month: 60 } }, NOW);
    expect(q.rows.map((r) => [r.ratio, r.detail])).toEqual([
      [1.25, "US$ 15,00 de US$ 12,00 · Se libera desde las 15:15"],
      [0, "US$ 5,00 de US$ 0,00"],
      [0.15, "US$ 9,00 de US$ 60,00"],
    ]);
    expect(q).toMatchObject({
      badge: "Estimado", tone: "error", label: "Go 125 %",
      tooltip: "Cuota de OpenCode Go, estimada con el historial local: 125 % en últimas 5 h",
      note: "Según el historial local · medida a las 13:55",
    });
  });

  it.each([
    ["no data", none, { rows: [], label: "Cuota Go", tooltip: "Ver cuota de OpenCode Go", tone: "", error: null }],
    ["no data, failed spend", { ...none, error: "sin base" }, { rows: [], tone: "warn", error: "sin base" }],
    ["estimate with a failed Go read", { ...none, usage: spend(), goError: "HTTP 500" }, { tone: "warn", error: "HTTP 500" }],
    ["real record keeps it after a failure", { ...none, go: { windows: [], measuredAt: NOW }, goError: "HTTP 500", error: "x" }, { tone: "warn", error: "HTTP 500" }],
    ["at 80 % warns", { ...none, usage: spend({ month: 48 }) }, { tone: "warn", label: "Go 80 %" }],
    ["ties take the first row", { ...none, usage: spend({ fiveHours: 6, week: 15 }) }, { tooltip: "Cuota de OpenCode Go, estimada con el historial local: 50 % en últimas 5 h" }],
  ])("%s", (_, source, want) => {
    expect(goQuota(source, NOW)).toMatchObject(want);
  });
});

describe("the ChatGPT quota", () => {
  const record = (extra: Partial<AccountUsage> = {}): AccountUsage => ({
    plan: "plus",
    windows: [{ usedPercent: 42, windowSeconds: 18_000, resetsAt: AT(16, 5) }, { usedPercent: 81, windowSeconds: 604_800, resetsAt: AT(9, 0, 5) }],
    limitReached: false,
    measuredAt: AT(13, 59),
    ...extra,
  });

  it("rows, tone, label and tooltip from the windows", () => {
    const q = chatGptQuota({ chatgpt: record(), chatgptError: null }, NOW);
    const weekday = new Date(AT(9, 0, 5)).toLocaleDateString("es-AR", { weekday: "short" }).replace(".", "");
    expect(q.rows).toEqual([
      { label: "Ventana de 5 h", ratio: 0.42, detail: "Se renueva a las 16:05" },
      { label: "Semana", ratio: 0.81, detail: `Se renueva el ${weekday} 5/6, 09:00` },
    ]);
    expect(q).toMatchObject({
      badge: "plus", tone: "warn", label: "ChatGPT 81 %",
      tooltip: "Cuota de tu plan Plus de ChatGPT, compartida con Codex: ventana de 5 h 42 % · semana 81 %. Medida a las 13:59",
      note: "Cuota real compartida con Codex · medida a las 13:59",
    });
  });

  it.each([
    ["limit reached is red whatever the windows", { limitReached: true, windows: [{ usedPercent: 10, windowSeconds: 2_592_000, resetsAt: null }] },
      { tone: "error", label: "ChatGPT 10 %", note: "Cuota real compartida con Codex · medida a las 13:59 · Límite alcanzado" }],
    ["no windows, no plan", { plan: "", windows: [] }, { tone: "", label: "ChatGPT 0 %", badge: null, tooltip: "Cuota de tu plan de ChatGPT, compartida con Codex: . Medida a las 13:59" }],
    ["100 % is red", { windows: [{ usedPercent: 100, windowSeconds: 18_000, resetsAt: null }] }, { tone: "error" }],
  ])("%s", (_, extra, want) => {
    expect(chatGptQuota({ chatgpt: record(extra), chatgptError: null }, NOW)).toMatchObject(want);
  });

  it("without a record it waits, or says the read failed", () => {
    expect(chatGptQuota({ chatgpt: null, chatgptError: null })).toMatchObject({ rows: [], label: "Cuota ChatGPT", tone: "", note: "Consultando la cuota de tu cuenta…" });
    expect(chatGptQuota({ chatgpt: null, chatgptError: "sin sesión" })).toMatchObject({
      tone: "warn", error: "sin sesión", note: "No se pudo obtener la cuota. Podés reintentar o revisar tu cuenta.",
    });
  });
});

it("row tones and bar values at their bounds", () => {
  expect([0, 0.79, 0.8, 0.99, 1, 1.5].map(rowTone)).toEqual(["normal", "normal", "warn", "warn", "error", "error"]);
  expect([-0.2, 0.004, 0.456, 1.3].map(barValue)).toEqual([0, 0, 46, 100]);
});

describe("the caps", () => {
  it.each([
    ["12, 30, 60", LIMITS],
    [" 1.5 ,2,  3 ", { fiveHours: 1.5, week: 2, month: 3 }],
    ["12, 30", null],
    ["0, 30, 60", null],
    ["-1, 30, 60", null],
    ["a, b, c", null],
    ["12, , 60", null],
    ["12, 30, 60, 90", null],
    ["Infinity, 30, 60", null],
  ])("%j", (text, want) => {
    expect(parseGoLimits(text)).toEqual(want);
  });

  it("reads stored caps field by field over the defaults", () => {
    expect(storedLimits({ fiveHours: 5, week: "x" }, LIMITS)).toEqual({ fiveHours: 5, week: 30, month: 60 });
    expect(storedLimits("garbage", LIMITS)).toEqual(LIMITS);
  });
});

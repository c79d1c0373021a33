import { expect, it } from "vitest";

import { clockTime, formatCount, formatDollars, formatInteger, formatSeconds, formatPercent, longDate, quoted, relativeTime, renewalTime, shortAge, windowLabel } from "./format";

it("writes counts, dollars and percentages in es-AR", () => {
  const cases: Array<[string, string]> = [
    [formatCount(999), "999"],
    [formatCount(9999), "9.999"],
    [formatCount(12_345), "12 k"],
    [formatCount(999_999), "1.000 k"],
    [formatCount(1_250_000), "1,3 M"],
    [formatCount(2_000_000), "2 M"],
    [formatInteger(20_000), "20.000"],
    [formatDollars(3.5), "US$ 3,50"],
    [formatDollars(1234.567), "US$ 1.234,57"],
    [formatDollars(0.03, 4), "US$ 0,0300"],
    [formatSeconds(15_600), "15,6 s"],
    [formatSeconds(1_234_500), "1.234,5 s"],
    [formatPercent(0.806), "81 %"],
    [formatPercent(0), "0 %"],
  ];
  for (const [got, want] of cases) expect(got).toBe(want);
});

it("writes relative times and short ages at their bounds", () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  const ago = (s: number) => now - s * 1000;
  const relative: Array<[number, string]> = [
    [-30, "recién"],
    [44, "recién"],
    [45, "hace 1 min"],
    [59 * 60, "hace 59 min"],
    [3600, "hace 1 h"],
    [30 * 3600, "ayer"],
    [36 * 3600, "hace 2 días"],
    [30 * 86400, "hace un mes"],
    [75 * 86400, "hace 3 meses"],
    [365 * 86400, "hace un año"],
    [800 * 86400, "hace 2 años"],
  ];
  for (const [s, want] of relative) expect(relativeTime(ago(s), now), `${s} s`).toBe(want);
  const short: Array<[number, string]> = [
    [59, "ahora"],
    [60, "1m"],
    [61 * 60, "1h"],
    [47 * 3600, "1d"],
    [59 * 86400, "1mes"],
    [400 * 86400, "1a"],
  ];
  for (const [s, want] of short) expect(shortAge(ago(s), now), `${s} s`).toBe(want);
});

it("writes clock times with the day only when it is not today, and long dates", () => {
  const now = new Date(2026, 5, 15, 18, 30).getTime();
  expect(clockTime(new Date(2026, 5, 15, 9, 5).getTime(), now)).toBe("09:05");
  expect(clockTime(new Date(2026, 2, 4, 23, 7).getTime(), now)).toBe("04/03 23:07");
  const long = longDate(new Date(2026, 2, 4, 9, 5).getTime());
  expect(long).toContain("04");
  expect(long).toContain("2026");
  expect(long).toContain("09:05");
});

it("writes renewal times and window labels", () => {
  const now = new Date(2026, 5, 3, 9, 0).getTime();
  const later = new Date(2026, 5, 8, 7, 5);
  const weekday = later.toLocaleDateString("es-AR", { weekday: "short" }).replace(".", "");
  expect(renewalTime(new Date(2026, 5, 3, 23, 59).getTime(), now)).toBe("a las 23:59");
  expect(renewalTime(later.getTime(), now)).toBe(`el ${weekday} 8/6, 07:05`);
  expect(weekday).not.toContain(".");
  const labels: Array<[number, string]> = [
    [18_000, "Ventana de 5 h"],
    [3600 * 47, "Ventana de 47 h"],
    [3600 * 48, "Ventana de 2 días"],
    [604_800, "Semana"],
    [2_592_000, "Ventana de 30 días"],
  ];
  for (const [seconds, want] of labels) expect(windowLabel(seconds)).toBe(want);
});

it("quotes a name without nesting the same quotes", () => {
  expect(quoted("Informe diario")).toBe("«Informe diario»");
  expect(quoted("Revisión «diaria»")).toBe("“Revisión «diaria»”");
});

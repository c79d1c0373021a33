import { expect, it } from "vitest";

import { minuteOptions, parseStepperText, parseTime } from "./controls";

it("lists the minutes in steps of five with the current one in its place", () => {
  expect(minuteOptions(7)).toEqual([0, 5, 7, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55]);
  expect(minuteOptions(10)).toHaveLength(12);
  expect(parseTime("07:07")).toEqual({ hour: 7, minute: 7 });
  expect(parseTime("nada")).toEqual({ hour: 0, minute: 0 });
});

it("reads a stepper's text: digits only, clamped, nothing for no digits", () => {
  const cases: Array<[string, number | null]> = [["12", 12], ["1a2", 12], ["-5", 5], ["999", 60], ["0", 1], ["abc", null], ["", null]];
  for (const [text, want] of cases) expect(parseStepperText(text, 1, 60), text).toBe(want);
});

import { expect, it } from "vitest";

import { countText, plural } from "./plural";

it.each([
  [0, "0 archivos"],
  [1, "1 archivo"],
  [2, "2 archivos"],
  [-1, "-1 archivo"],
  [1.5, "1,5 archivos"],
  [1234, "1.234 archivos"],
])("%d gives %j", (count, text) => {
  expect(countText(count, "archivo", "archivos")).toBe(text);
});

it("gives the word alone for texts that write the number their own way", () => {
  expect([0, 1, 2].map((n) => plural(n, "línea", "líneas"))).toEqual(["líneas", "línea", "líneas"]);
});

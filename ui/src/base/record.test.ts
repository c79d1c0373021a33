import { expect, it } from "vitest";

import { isRecord, without } from "./record";

it.each<[string, unknown, boolean]>([
  ["an object", { a: 1 }, true],
  ["an empty object", {}, true],
  ["null", null, false],
  ["an array", [1], false],
  ["a text", "x", false],
  ["a number", 1, false],
  ["undefined", undefined, false],
])("isRecord: %s", (_name, value, record) => {
  expect(isRecord(value)).toBe(record);
});

it.each<[string, Record<string, number>, string, Record<string, number>]>([
  ["drops the key", { a: 1, b: 2 }, "a", { b: 2 }],
  ["the last key", { a: 1 }, "a", {}],
  ["a missing key", { a: 1 }, "b", { a: 1 }],
])("without: %s", (_name, map, key, left) => {
  const before = { ...map };
  const result = without(map, key);
  expect(result).toEqual(left);
  expect(map, "the map given is not touched").toEqual(before);
  expect(result === map).toBe(!(key in map));
});

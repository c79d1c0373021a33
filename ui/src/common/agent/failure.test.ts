import { expect, it } from "vitest";

import { opencodeFailureText } from "./failure";

it.each<[string, unknown, string | null]>([
  ["the message it carries", { name: "APIError", data: { message: "sin saldo" } }, "sin saldo"],
  ["its name without a message", { name: "ProviderAuthError" }, "ProviderAuthError"],
  ["its name when the message is blank", { name: "UnknownError", data: { message: "" } }, "UnknownError"],
  ["its name when the message is no text", { name: "UnknownError", data: { message: 3 } }, "UnknownError"],
  ["a nameless one", { data: {} }, "error desconocido"],
  ["a stop by the user", { name: "MessageAbortedError", data: { message: "aborted" } }, null],
  ["no error", undefined, null],
  ["no object", "boom", null],
])("%s", (_name, error, text) => {
  expect(opencodeFailureText(error)).toBe(text);
});

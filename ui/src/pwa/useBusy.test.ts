// @vitest-environment jsdom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { ApiError } from "./api";
import { useBusy, type NoteOnStart } from "./useBusy";
import type { Note } from "./widgets";

afterEach(cleanup);

it.each<[string, NoteOnStart, unknown, Array<Note | null>]>([
  ["a done action leaves the note alone", "keep-note", null, []],
  ["a failed one shows the server's text", "keep-note", new ApiError("La PC no contestó", 502), [{ tone: "error", text: "La PC no contestó" }]],
  ["a thrown text is shown as it is", "keep-note", "sin red", [{ tone: "error", text: "sin red" }]],
  ["clearing first, a done action only clears", "clear-note", null, [null]],
  ["clearing first, a failed one clears, then says why", "clear-note", new Error("rechazado"), [null, { tone: "error", text: "rechazado" }]],
])("%s", async (_name, onStart, failure, notes) => {
  const shown: Array<Note | null> = [];
  const { result } = renderHook(() => useBusy((note) => void shown.push(note), onStart));
  let finish!: () => void;
  const work = () => new Promise<void>((resolve, reject) => (finish = () => (failure === null ? resolve() : reject(failure))));
  let done!: Promise<void>;
  act(() => void (done = result.current[1](work)));
  expect(result.current[0], "busy while the action runs").toBe(true);
  await act(async () => {
    finish();
    await done;
  });
  expect(result.current[0], "free once it settled").toBe(false);
  expect(shown).toEqual(notes);
});

it("keeps the same run while the note's setter stays, so an effect that depends on it runs once", () => {
  const onNote = () => {};
  const { result, rerender } = renderHook(() => useBusy(onNote));
  const first = result.current[1];
  rerender();
  expect(result.current[1]).toBe(first);
});

// @vitest-environment jsdom
import { EditorView } from "@codemirror/view";
import { act, cleanup, configure, fireEvent, render, waitFor, type RenderResult } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { CONFLICT_TEXT } from "../editor";
import { toasts } from "../widgets";
import DiffEditor from "./DiffEditor";
import { saveWorkingFile } from "./DiffTabs";
import { hunkPatch, type Hunk } from "./hunks";

// The merge view loads its module on first use, which a loaded machine can take seconds over: the wait guards
// against a hang, not against a slow start.
configure({ asyncUtilTimeout: 15_000 });

// jsdom measures no text; CodeMirror's layers ask ranges for their boxes.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().command("fs_write_file", () => {
    throw "No se pudo escribir /r/a.txt: Permission denied";
  });
  window.__PELLMORANE__ = bridge;
});
afterEach(() => {
  cleanup();
  delete window.__PELLMORANE__;
});

it("a failed save of the working diff shows the error and keeps the edits unsaved", async () => {
  const view = render(
    <DiffEditor path="/r/a.txt" oldText={"uno\ndos\n"} newText={"uno\nDOS\n"} editable labelA="Index (stage)" labelB="Working tree"
      onSave={(text) => saveWorkingFile("/r/a.txt", text, "\r\n", true)} />,
  );
  await waitFor(() => expect(view.container.querySelectorAll(".cm-mergeView .cm-editor")).toHaveLength(2));
  const sideB = EditorView.findFromDOM(view.container.querySelectorAll<HTMLElement>(".cm-mergeView .cm-editor")[1]!)!;
  act(() => sideB.dispatch({ changes: { from: sideB.state.doc.length, insert: "tres\n" } }));
  expect(view.container.querySelector(".dirty-pill")?.textContent).toBe("sin guardar");

  fireEvent.click(view.getByText("Guardar"));
  await waitFor(() => expect(toasts.store.getState().toasts.map((t) => t.title)).toContain("No se pudo guardar"));
  const toast = toasts.store.getState().toasts.find((t) => t.title === "No se pudo guardar")!;
  expect(toast.detail).toContain("Permission denied");
  // The bytes asked for keep the file's CRLF and its mark.
  expect(bridge.calls.find((c) => c.cmd === "fs_write_file")?.args).toEqual({ file: "/r/a.txt", content: "uno\r\nDOS\r\ntres\r\n", bom: true });
  expect(view.container.querySelector(".dirty-pill")).not.toBeNull();
  expect(view.getByText("Guardar").closest("button")!.disabled).toBe(false);
});

const sides = (view: RenderResult) => [...view.container.querySelectorAll<HTMLElement>(".cm-mergeView .cm-editor")].map((el) => EditorView.findFromDOM(el)!);

it("new texts over unsaved edits wait behind the conflict banner: keep mine, then take the disk's", async () => {
  const saved: string[] = [];
  const editor = (oldText: string, newText: string) => (
    <DiffEditor path="/r/a.txt" oldText={oldText} newText={newText} editable labelA="a" labelB="b"
      onSave={async (text) => { saved.push(text); return true; }} onStageHunk={() => {}} />
  );
  const view = render(editor("uno\n", "uno\ndos\n"));
  await waitFor(() => expect(sides(view)).toHaveLength(2));
  act(() => sides(view)[1]!.dispatch({ changes: { from: 0, insert: "mío " } }));

  // The agent changed the file and the index: the edits stay, the banner asks.
  view.rerender(editor("UNO\n", "uno\ndos\ntres\n"));
  await waitFor(() => expect(view.getByRole("alert").textContent).toContain(CONFLICT_TEXT));
  expect(sides(view)[1]!.state.doc.toString()).toBe("mío uno\ndos\n");
  expect(view.container.querySelector(".cm-stage-hunk.disabled")).not.toBeNull();

  fireEvent.click(view.getByText("Mantener la mía"));
  expect(view.queryByRole("alert")).toBeNull();
  expect(sides(view)[0]!.state.doc.toString()).toBe("UNO\n");
  expect(sides(view)[1]!.state.doc.toString()).toBe("mío uno\ndos\n");
  expect(view.container.querySelector(".dirty-pill")).not.toBeNull();
  fireEvent.click(view.getByText("Guardar"));
  await waitFor(() => expect(saved).toEqual(["mío uno\ndos\n"]));
  await waitFor(() => expect(view.container.querySelector(".dirty-pill")).toBeNull());

  act(() => sides(view)[1]!.dispatch({ changes: { from: 0, insert: "otra " } }));
  view.rerender(editor("UNO\n", "disco\n"));
  await waitFor(() => expect(view.queryByRole("alert")).not.toBeNull());
  fireEvent.click(view.getByText("Usar la versión del disco"));
  await waitFor(() => expect(sides(view)[1]?.state.doc.toString()).toBe("disco\n"));
  // The pill goes with the render after the text, which a loaded machine may not have reached yet.
  await waitFor(() => expect(view.container.querySelector(".dirty-pill")).toBeNull());
});

it("in one column a block is staged through the stage gutter or reverted in the text; none is only hidden", async () => {
  window.localStorage.setItem("pellmorane:diff.mode", JSON.stringify("unified"));
  const staged: Hunk[] = [];
  const view = render(
    <DiffEditor path="/r/a.txt" oldText={"uno\ndos\ntres\ncuatro\n"} newText={"UNO\ndos\ntres\nCUATRO\n"} editable labelA="a" labelB="b"
      onSave={async () => true} onStageHunk={(hunk) => staged.push(hunk)} />,
  );
  try {
    await waitFor(() => expect(view.container.querySelectorAll(".cm-stage-hunk")).toHaveLength(2));
    await waitFor(() => expect(view.container.querySelector(".diff-change-count")?.textContent).toBe("2 cambios"));
    expect(view.container.querySelector("button[name=accept]")).toBeNull();
    const markers = view.container.querySelectorAll(".cm-stage-hunk");
    // jsdom places every click on the first line: its block is the one staged.
    fireEvent.mouseDown(markers[0]!);
    expect(staged).toEqual([{ fromLineA: 1, toLineA: 1, fromLineB: 1, toLineB: 1, linesA: ["uno"], linesB: ["UNO"] }]);
    expect(hunkPatch("a.txt", staged[0]!)).toBe("diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,1 +1,1 @@\n-uno\n+UNO\n");

    const reverts = view.container.querySelectorAll<HTMLButtonElement>("button.cm-revert-chunk");
    expect([...reverts].map((b) => b.textContent)).toEqual(["Revertir", "Revertir"]);
    fireEvent.mouseDown(reverts[1]!);
    const editor = EditorView.findFromDOM(view.container.querySelector<HTMLElement>(".cm-editor")!)!;
    expect(editor.state.doc.toString()).toBe("UNO\ndos\ntres\ncuatro\n");
    await waitFor(() => expect(view.container.querySelector(".diff-change-count")?.textContent).toBe("1 cambio"));
    expect(view.container.querySelector(".dirty-pill")?.textContent).toBe("sin guardar");
    // Text that is not saved is not staged.
    expect(view.container.querySelector(".cm-stage-hunk.disabled")).not.toBeNull();
  } finally {
    window.localStorage.removeItem("pellmorane:diff.mode");
  }
});

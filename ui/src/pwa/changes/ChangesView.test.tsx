// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import { ApiError, type PhoneApi } from "../api";
import { publishHub } from "../events";
import { fakePhoneApi } from "../testing/fakeApi";
import ChangesView, { ROW_PX } from "./ChangesView";

const DIR = "/home/u/proj";
const SESSION = "ses_1";
const EDIT = "--- a.txt\n+++ a.txt\n@@ -1,3 +1,4 @@\n uno\n-dos\n+DOS\n+mas\n tres\n";
const LONG = `--- big.txt\n+++ big.txt\n@@ -0,0 +1,2000 @@\n${Array.from({ length: 2000 }, (_, i) => `+línea ${i}`).join("\n")}\n`;

type Answer = unknown | ((path: string) => unknown);

// opencode's answers through "/oc/", by the path before the query; a missing one is a 404.
function fakeApi(answers: Record<string, Answer>) {
  return fakePhoneApi(({ path }) => {
    const bare = path.split("?")[0]!;
    if (!(bare in answers)) throw new ApiError("no encontrado", 404);
    const answer = answers[bare];
    if (answer instanceof Error) throw answer;
    return typeof answer === "function" ? (answer as (p: string) => unknown)(path) : answer;
  });
}

const summaryMessages = (diffs: unknown[]) => [
  { info: { role: "user", id: "m1", summary: { diffs } }, parts: [] },
  { info: { role: "assistant", id: "m2" }, parts: [] },
];

const session = (rest = "") => `/oc/session/${SESSION}${rest}`;

function mount(api: PhoneApi, file: string | null = null) {
  const onFile = vi.fn();
  const onBack = vi.fn();
  const view = render(<ChangesView api={api} directory={DIR} sessionId={SESSION} file={file} onFile={onFile} onBack={onBack} />);
  return { ...view, onFile, onBack };
}

afterEach(cleanup);

it("lists the changed files with their counts, names marked, and opens the one tapped", async () => {
  const { api, paths } = fakeApi({
    [session("/message")]: summaryMessages([
      { file: "src/a.txt", patch: EDIT, additions: 2, deletions: 1, status: "modified" },
      { file: "b\u202Etxt.exe", patch: "--- b\n+++ b\n@@ -0,0 +1 @@\n+x\n", additions: 1, deletions: 0, status: "added" },
    ]),
    [session("/diff")]: [],
    [session()]: { id: SESSION, title: "Arreglo" },
  });
  const { container, findByText, onFile } = mount(api);
  await findByText("2 archivos cambiados");
  const rows = [...container.querySelectorAll<HTMLButtonElement>(".pwa-changes-file")];
  expect(rows.map((row) => row.dataset.file)).toEqual(["b\u202Etxt.exe", "src/a.txt"]);
  expect(rows.map((row) => row.querySelector(".pwa-counts")!.textContent)).toEqual(["+1 −0", "+2 −1"]);
  // The reversing character is shown by its code, not obeyed.
  expect(rows[0]!.querySelector(".bidi-mark")!.textContent).toBe("U+202E");
  expect(container.querySelector(".pwa-session-title small")!.textContent).toBe("Arreglo");
  expect(paths().every((path) => path.endsWith(`directory=${encodeURIComponent(DIR)}`))).toBe(true);
  fireEvent.click(rows[1]!);
  expect(onFile).toHaveBeenCalledWith("src/a.txt");
});

it("draws a 2,000-line diff a screenful at a time", async () => {
  const { api } = fakeApi({ [session("/message")]: summaryMessages([{ file: "big.txt", patch: LONG, additions: 2000, deletions: 0, status: "added" }]), [session("/diff")]: [] });
  const { container } = mount(api, "big.txt");
  await waitFor(() => expect(container.querySelector(".pwa-diff-add")).not.toBeNull());
  const body = container.querySelector<HTMLElement>(".pwa-diff-body")!;
  expect(body.style.height).toBe(`${2001 * ROW_PX}px`);
  const drawn = container.querySelectorAll(".pwa-diff-row").length;
  expect(drawn).toBeGreaterThan(10);
  expect(drawn).toBeLessThanOrEqual(Math.ceil(window.innerHeight / ROW_PX) + 20);
  expect(container.querySelector(".pwa-diff-hunk")!.textContent).toBe("@@ -0,0 +1,2000 @@");
});

const withoutDiff: Array<[string, unknown, string]> = [
  ["a binary file says so, with its size", { type: "binary", content: "iVAAAQIDAAAJ", encoding: "base64" }, "Archivo binario de 9 B: no tiene diff de texto."],
  ["an empty file", { type: "text", content: "" }, "Archivo vacío."],
  ["text without a kept diff, with its size", { type: "text", content: "hola" }, "opencode no guardó el diff de este archivo (4 B)."],
  ["a file opencode does not read", new ApiError("no existe", 404), "opencode no guardó el diff de este archivo."],
];
it.each(withoutDiff)("for a file without a patch: %s", async (_, content, text) => {
  const { api, paths } = fakeApi({
    [session("/message")]: summaryMessages([{ file: "img.bin", patch: "", additions: 0, deletions: 0, status: "added" }]),
    [session("/diff")]: [],
    "/oc/file/content": content,
  });
  const { findByText, container } = mount(api, "img.bin");
  await findByText(text);
  expect(paths()).toContain(`/oc/file/content?path=img.bin&directory=${encodeURIComponent(DIR)}`);
  expect(container.querySelector(".pwa-diff")).toBeNull();
});

it("shows a failed read's text and reads again on «Reintentar»", async () => {
  let fail = true;
  const { api } = fakeApi({
    [session("/message")]: () => {
      if (fail) throw new ApiError("Sin conexión con la PC: no responde por la red", 0);
      return summaryMessages([{ file: "a.txt", patch: EDIT, additions: 2, deletions: 1 }]);
    },
    [session("/diff")]: [],
  });
  const { findByText, getByRole } = mount(api);
  await findByText("Sin conexión con la PC: no responde por la red");
  fail = false;
  fireEvent.click(getByRole("button", { name: "Reintentar" }));
  await findByText("1 archivo cambiado");
});

it("reads again when a turn of this session ends, not another's", async () => {
  let diffs: unknown[] = [];
  const { api, paths } = fakeApi({ [session("/message")]: () => summaryMessages(diffs), [session("/diff")]: [] });
  const { findByText } = mount(api);
  await findByText("El agente todavía no cambió archivos en esta sesión.");
  const reads = () => paths().filter((path) => path.startsWith(session("/message"))).length;
  expect(reads()).toBe(1);
  act(() => publishHub({ data: { type: "session.idle", directory: DIR, properties: { sessionID: "otra" } } }));
  diffs = [{ file: "a.txt", patch: EDIT, additions: 2, deletions: 1 }];
  act(() => publishHub({ data: { type: "session.idle", directory: DIR, properties: { sessionID: SESSION } } }));
  await findByText("1 archivo cambiado");
  expect(reads()).toBe(2);
});

it("goes back to the list from a file, and to the session from the list", async () => {
  const { api } = fakeApi({ [session("/message")]: summaryMessages([{ file: "a.txt", patch: EDIT, additions: 2, deletions: 1 }]), [session("/diff")]: [] });
  const one = mount(api, "a.txt");
  await waitFor(() => expect(one.container.querySelector(".pwa-diff-row")).not.toBeNull());
  fireEvent.click(one.getByRole("button", { name: "Volver" }));
  expect(one.onFile).toHaveBeenCalledWith(null);
  one.unmount();
  const list = mount(api);
  await list.findByText("1 archivo cambiado");
  fireEvent.click(list.getByRole("button", { name: "Volver" }));
  expect(list.onBack).toHaveBeenCalled();
});

// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { agentStore, initialAgentState, SEND_NO_MODELS, type AgentState, type ContextItem } from "../agent";
import { projectStore } from "../project";
import { fileIndex } from "../quickInput";
import { toasts } from "../widgets";
import { chatActions, provideChatActions } from "./actions";
import { activeChipFile, Composer } from "./Composer";
import { MAX_IMAGE_BYTES, PATH_DRAG_TYPE, unsentText } from "../../common/chat/composerLogic";

const PROJECT = "/home/u/proj";
const model = { providerID: "openai", providerName: "OpenAI", modelID: "fake-model", name: "Fake", reasoning: false, image: false, variants: [], contextLimit: 1000 };

function reset(extra: Partial<AgentState> = {}) {
  agentStore.setState({ ...initialAgentState({ load: <T,>(_name: string, fallback: T) => fallback }), ...extra }, true);
  projectStore.setState({ root: PROJECT, ready: true });
  fileIndex.store.setState({ root: PROJECT, files: ["src/app.ts", "src/apple.ts", "docs/a.md", ...Array.from({ length: 20 }, (_, i) => `gen/app${i}.ts`)], loadedAt: 1, stale: false, loading: false });
  toasts.store.setState({ toasts: [] });
  unsentText.forget(null);
  unsentText.forget("s1");
  unsentText.forget("s2");
}

beforeEach(() => reset());
afterEach(cleanup);

const toastTexts = () => toasts.store.getState().toasts.map((t) => `${t.kind}:${t.title}${t.detail ? `|${t.detail}` : ""}`);

function mount(props: Partial<Parameters<typeof Composer>[0]> = {}) {
  const view = render(<Composer sessionId={null} busy={false} compact={false} usage={null} {...props} />);
  const area = view.container.querySelector("textarea")!;
  const type = (text: string) => fireEvent.change(area, { target: { value: text, selectionStart: text.length, selectionEnd: text.length } });
  return { ...view, area, type };
}

it("offers at most 8 files for a mention and takes one as text and a context chip", async () => {
  const { container, area, type } = mount();
  type("mirá @app");
  const rows = container.querySelectorAll(".composer-popover .composer-suggestion");
  expect(container.querySelector(".composer-popover-title")?.textContent).toBe("Archivos");
  expect(rows.length).toBe(8);
  expect(rows[0]!.className).toBe("composer-suggestion selected");
  fireEvent.keyDown(area, { key: "ArrowUp" });
  expect(container.querySelectorAll(".composer-suggestion")[7]!.className).toContain("selected");
  fireEvent.keyDown(area, { key: "ArrowDown" });
  fireEvent.keyDown(area, { key: "Enter" });
  expect(area.value).toBe(`mirá @${rows[0]!.querySelector(".composer-suggestion-description")!.textContent} `);
  expect(agentStore.getState().context).toEqual([{ kind: "file", path: `${PROJECT}/src/app.ts` }]);
  expect(container.querySelector(".composer-popover")).toBeNull();
  expect(container.querySelector(".context-chip.file")?.textContent).toContain("app.ts");
});

it.each([
  ["correo@app", false],
  ["hola /", false],
  ["/", true],
])("%j opens a popover: %s", (text, open) => {
  reset({ commands: Array.from({ length: 14 }, (_, i) => ({ name: `cmd${i}` })) });
  const { container, type } = mount();
  type(text);
  expect(container.querySelector(".composer-popover") !== null).toBe(open);
  if (open) expect(container.querySelectorAll(".composer-suggestion").length).toBe(10);
});

it("Enter inside an input-method composition does not send; outside it does and a failure keeps the text", async () => {
  const { area, type } = mount();
  type("hola");
  fireEvent.keyDown(area, { key: "Enter", isComposing: true });
  fireEvent.keyDown(area, { key: "Enter", keyCode: 229 });
  fireEvent.keyDown(area, { key: "Enter", shiftKey: true });
  await act(async () => {});
  expect(toastTexts()).toEqual([]);
  fireEvent.keyDown(area, { key: "Enter" });
  await act(async () => {});
  expect(toastTexts()).toEqual([`error:No se pudo enviar|${SEND_NO_MODELS}`]);
  expect(area.value).toBe("hola");
});

it("a slash command while busy is not sent", async () => {
  reset({ commands: [{ name: "review" }], modelsLoaded: true, models: [model], model: { providerID: "openai", modelID: "fake-model" } });
  const { area, type } = mount({ sessionId: "s1", busy: true });
  type("/review");
  fireEvent.keyDown(area, { key: "Escape" }); // closes the popover only
  fireEvent.keyDown(area, { key: "Enter" });
  await act(async () => {});
  expect(toastTexts()).toEqual(["info:El agente está trabajando|Los comandos se mandan cuando termina. Detenelo con Esc si no querés esperar."]);
  expect(area.value).toBe("/review");
});

it("keeps each conversation's unsent text", () => {
  const first = mount({ sessionId: "s1" });
  first.type("para uno");
  first.rerender(<Composer sessionId="s2" busy={false} compact={false} usage={null} />);
  expect(first.area.value).toBe("");
  first.type("para dos");
  first.rerender(<Composer sessionId="s1" busy={false} compact={false} usage={null} />);
  expect(first.area.value).toBe("para uno");
  cleanup();
  expect(mount({ sessionId: "s2" }).area.value).toBe("para dos");
});

function drop(target: Element, data: { path?: string; files?: File[] }) {
  const types = [...(data.path ? [PATH_DRAG_TYPE] : []), ...(data.files ? ["Files"] : [])];
  const dataTransfer = { types, files: data.files ?? [], getData: (t: string) => (t === PATH_DRAG_TYPE ? data.path ?? "" : "") };
  fireEvent.dragOver(target, { dataTransfer });
  expect(target.className).toContain("dragging");
  fireEvent.drop(target, { dataTransfer });
}

it("a dropped path adds one chip however often it comes; big or non-image files are ignored", async () => {
  const { container } = mount();
  const composer = container.querySelector(".composer")!;
  drop(composer, { path: `${PROJECT}/src/app.ts` });
  drop(composer, { path: `${PROJECT}/src/app.ts` });
  const big = new File(["x"], "big.png", { type: "image/png" });
  Object.defineProperty(big, "size", { value: MAX_IMAGE_BYTES + 1 });
  drop(composer, { files: [big, new File(["%PDF"], "a.pdf", { type: "application/pdf" })] });
  drop(composer, { files: [new File([new Uint8Array([137, 80, 78, 71])], "ok.png", { type: "image/png" })] });
  await vi.waitFor(() => expect(agentStore.getState().context.length).toBe(2));
  expect(agentStore.getState().context.map((c) => c.kind === "image" ? `image:${c.filename}:${c.url.slice(0, 14)}` : `file:${c.path}`))
    .toEqual([`file:${PROJECT}/src/app.ts`, "image:ok.png:data:image/png"]);
  expect(composer.className).toBe("composer");
});

it.each<[string, Partial<AgentState>, boolean, string, boolean | null]>([
  ["no model offered", {}, false, "hola", true],
  ["models error", { modelsError: "x", models: [model], model: { providerID: "openai", modelID: "fake-model" } }, false, "hola", true],
  ["blank text", { models: [model], model: { providerID: "openai", modelID: "fake-model" } }, false, "  ", true],
  ["ready", { models: [model], model: { providerID: "openai", modelID: "fake-model" } }, false, "hola", false],
  ["busy with nothing to send", { models: [model], model: { providerID: "openai", modelID: "fake-model" } }, true, "", null],
])("send button: %s", (_, state, busy, text, disabled) => {
  reset(state);
  const { container, type } = mount({ busy, sessionId: "s1" });
  type(text);
  const send = container.querySelector<HTMLButtonElement>(".composer-send:not(.stop)");
  if (disabled === null) expect(send).toBeNull();
  else expect(send!.disabled).toBe(disabled);
  expect(container.querySelector(".composer-send.stop") !== null).toBe(busy);
});

it("the context ring never draws more than a full circle and warns from 80 %", () => {
  const { container, rerender } = mount({ usage: { used: 2500, limit: 1000, ratio: 2.5 } });
  const ring = container.querySelector(".context-ring")!;
  expect(ring.className).toBe("context-ring danger");
  expect(ring.getAttribute("title")).toBe("Contexto usado: 2.500 de 1.000 tokens (250 %)");
  expect(Number(ring.querySelector(".context-ring-arc")!.getAttribute("stroke-dashoffset"))).toBe(0);
  rerender(<Composer sessionId={null} busy={false} compact={false} usage={{ used: 800, limit: 1000, ratio: 0.8 }} />);
  expect(container.querySelector(".context-ring")!.className).toBe("context-ring warn");
});

it("the active-file chip follows the active editor at once; hiding it leaves no box and the typing in the text area", () => {
  let active: string | null = `${PROJECT}/notas.txt`;
  const listeners = new Set<() => void>();
  const before = { activeFile: chatActions.activeFile, watchActiveFile: chatActions.watchActiveFile };
  provideChatActions({ activeFile: () => active, watchActiveFile: (l) => (listeners.add(l), () => listeners.delete(l)) });
  try {
    const { container, area, unmount } = mount();
    const chip = () => container.querySelector(".context-chip.active-file")?.textContent ?? null;
    expect(chip()).toContain("notas.txt");
    act(() => {
      active = `${PROJECT}/README.md`;
      for (const l of listeners) l();
    });
    expect(chip()).toContain("README.md");
    fireEvent.click(container.querySelector("button[title='No incluir el archivo activo']")!);
    expect(chip()).toBeNull();
    expect(container.querySelector(".composer-context")).toBeNull();
    expect(document.activeElement).toBe(area);
    unmount();
  } finally {
    provideChatActions(before);
  }
  expect(listeners.size, "unmounted composers stop listening").toBe(0);
});

it.each<[string, boolean, string | null, ContextItem[], string | null]>([
  ["shown", true, "/p/a.ts", [], "/p/a.ts"],
  ["turned off", false, "/p/a.ts", [], null],
  ["no file active", true, null, [], null],
  ["already a file item", true, "/p/a.ts", [{ kind: "file", path: "/p/a.ts" }], null],
  ["already a selection", true, "/p/a.ts", [{ kind: "selection", path: "/p/a.ts", startLine: 1, endLine: 2, text: "x" }], null],
  ["an image does not count", true, "/p/a.ts", [{ kind: "image", mime: "image/png", filename: "/p/a.ts", url: "data:," }], "/p/a.ts"],
])("the chip's file, and so the sent one: %s", (_name, include, file, context, expected) => {
  expect(activeChipFile(include, file, context)).toBe(expected);
});

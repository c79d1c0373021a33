// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { SETTING_PREFIX, reviewKey } from "../../base/storageKeys";
import { MemoryStorage } from "../../bridge/testing/memoryStorage";
import { agentStore, initialAgentState, type AgentState } from "../agent";
import { projectStore } from "../project";
import { reviewDeps } from "./instance";
import { ReviewEditor } from "./ReviewEditor";
import { createReview, type ReviewDeps } from "./reviewStore";

const user = (diffs: unknown[]) => ({ info: { role: "user", summary: { diffs } } });

function reset(extra: Partial<AgentState> = {}) {
  agentStore.setState({
    ...initialAgentState({ load: <T,>(_name: string, fallback: T) => fallback }),
    connected: true,
    sessions: [{ id: "s1", title: "Arreglo del login", time: { created: 0, updated: 0 } }],
    ...extra,
  }, true);
  projectStore.setState({ root: "/p", ready: true });
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
  reset();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// The view over a store whose session read answers `answer()` each time.
function show(answer: () => unknown, committed?: ReviewDeps["committed"]) {
  const api = createReview({
    ...reviewDeps(async () => {
      const value = answer();
      if (value instanceof Error) throw value;
      return value as never;
    }),
    ...(committed ? { committed } : {}),
  });
  // No file selected at first: the pane and its editor stay out of these checks.
  const view = render(<ReviewEditor sessionId="s1" api={api} />);
  return { ...view, api, text: () => view.container.textContent ?? "" };
}

it.each([
  { name: "a session without changed files", connected: true, answer: [user([])], title: "Esta sesión todavía no cambió archivos", body: "Cuando el agente edite algo, acá lo revisás hunk por hunk." },
  { name: "a failed read", connected: true, answer: new Error("opencode respondió 500: se rompió"), title: "No se pudo leer la sesión", body: "opencode respondió 500: se rompió" },
  { name: "opencode disconnected", connected: false, answer: [], title: "No se pudo leer la sesión", body: "Esperando a opencode… se reintenta solo al reconectar." },
  { name: "a session whose changes are all committed", connected: true, answer: [user([{ file: "a.ts", patch: "", status: "modified" }])], allCommitted: true,
    title: "Los cambios de esta sesión ya están commiteados", body: "Cuando el agente edite algo más, acá lo revisás hunk por hunk." },
])("shows $name", async ({ connected, answer, allCommitted, title, body }) => {
  reset({ connected });
  const { container } = show(() => answer, allCommitted ? async (files) => new Set(files.map((f) => f.abs)) : undefined);
  await waitFor(() => expect(container.querySelector(".empty-state-title")?.textContent).toBe(title));
  expect(container.querySelector(".empty-state-body")?.textContent).toBe(body);
});

it("loads again on Reintentar after a failure", async () => {
  let answer: unknown = new Error("se cortó");
  const { container } = show(() => answer);
  await waitFor(() => expect(container.querySelector(".empty-state-body")?.textContent).toBe("se cortó"));
  answer = [user([{ file: "a.ts", patch: "", status: "modified" }])];
  fireEvent.click([...container.querySelectorAll("button")].find((b) => b.textContent === "Reintentar")!);
  await waitFor(() => expect(container.querySelectorAll(".review-file-row")).toHaveLength(1));
});

it("lists each file with its mark, icon, name, folder and letter under the session's title and progress", async () => {
  storage.setItem(SETTING_PREFIX + reviewKey("s1"), JSON.stringify({ "src/b.ts": true }));
  reset({ statuses: { s1: { type: "idle" } } });
  const { container, api } = show(() => [
    user([
      { file: "src/b.ts", patch: "", status: "modified" },
      { file: "nuevo #1.md", patch: "", status: "added" },
      { file: "/etc/fuera.conf", patch: "", status: "modified" },
    ]),
    user([{ file: "src/b.ts", patch: "", status: "deleted" }, { file: "nuevo #1.md", patch: "", status: "deleted" }]),
  ]);
  await waitFor(() => expect(container.querySelectorAll(".review-file-row")).toHaveLength(3));
  act(() => api.store.setState((s) => ({ sessions: { ...s.sessions, s1: { ...s.sessions.s1!, selected: null } } })));
  const rows = [...container.querySelectorAll(".review-file-row")].map((row) => ({
    title: row.getAttribute("title"),
    name: row.querySelector(".review-row-name")?.textContent,
    folder: row.querySelector("i.review-row-dir")?.textContent ?? null,
    letter: row.querySelector(".review-status")?.className.replace("review-status ", "") + " " + row.querySelector(".review-status")?.textContent,
    reviewed: row.classList.contains("reviewed") && !!row.querySelector(".review-check.codicon-pass-filled"),
  }));
  expect(rows).toEqual([
    { title: "/etc/fuera.conf", name: "fuera.conf", folder: "/etc", letter: "modified M", reviewed: false },
    { title: "nuevo #1.md", name: "nuevo #1.md", folder: null, letter: "added A", reviewed: false },
    { title: "src/b.ts", name: "b.ts", folder: "src", letter: "deleted D", reviewed: true },
  ]);
  expect(container.querySelector(".review-session")?.textContent).toContain("Arreglo del login");
  expect(container.querySelector(".review-progress-label")?.textContent).toBe("1/3 revisados");
  expect(container.querySelector(".review-main .empty-state-title")?.textContent).toBe("Elegí un archivo");

  // While the agent works again the list stays and says so.
  act(() => agentStore.setState({ statuses: { s1: { type: "busy" } } }));
  expect(container.querySelector(".review-live")?.textContent).toBe(" el agente sigue trabajando");
  expect(container.querySelectorAll(".review-file-row")).toHaveLength(3);
});

it("shows a name with a direction control as it is stored, its icon by its real extension", async () => {
  const { container } = show(() => [user([{ file: "sub\u202Edir/nuevo\u202Etxt.sh", patch: "", status: "added" }])]);
  await waitFor(() => expect(container.querySelectorAll(".review-file-row")).toHaveLength(1));
  const row = container.querySelector(".review-file-row")!;
  expect(row.getAttribute("title")).toBe("sub[U+202E]dir/nuevo[U+202E]txt.sh");
  expect(row.querySelector(".review-row-name")?.textContent).toBe("nuevoU+202Etxt.sh");
  expect(row.querySelector(".review-row-name .bidi-mark")?.textContent).toBe("U+202E");
  expect(row.querySelector(".review-row-dir .bidi-mark")?.textContent).toBe("U+202E");
  expect(row.querySelector(".file-icon")?.className).toContain("codicon-terminal");
});

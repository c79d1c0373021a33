// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { agentStore, initialAgentState } from "../agent";
import { projectStore } from "../project";
import { AiReviewPage } from "./AiReviewPage";
import { reviewKey, type ReviewRun, type ReviewTarget } from "./aiStore";
import { normalizeFindings } from "./aiText";
import { ai } from "./instance";

const REPO = "/home/u/proj";
const TARGET: ReviewTarget = { kind: "aiReview", repo: REPO, scope: "pr", number: 4, title: "Login" };
const KEY = reviewKey(TARGET);

function showRun(change: Partial<ReviewRun>) {
  const run: ReviewRun = {
    status: "done", startedAt: 1, finishedAt: Date.now(), summary: "Dos cosas ![x](http://127.0.0.1:9/r.png)", error: null, model: "Fake", truncated: true,
    findings: normalizeFindings(KEY, REPO, [
      { file: "b/src/a.ts", line: 3, severity: "alta", title: "Se cae", detail: "Con null.", suggestion: "Chequear." },
      { file: "../../.ssh/config", severity: "rara", title: "Fuera" },
    ]),
    ...change,
  };
  ai.store.setState({ runs: { [KEY]: run }, dismissed: {} });
}

const page = () => render(<AiReviewPage tab={{ id: KEY, input: TARGET, preview: false }} groupId="g" />).container;

beforeEach(() => {
  agentStore.setState({ ...initialAgentState({ load: <T,>(_name: string, fallback: T) => fallback }), connected: true }, true);
  projectStore.setState({ root: REPO, ready: true });
});
afterEach(cleanup);

it("shows the findings with their counts, keeps an outside file closed, and dismisses", () => {
  showRun({});
  const root = page();
  expect(root.querySelector(".doc-kicker")?.textContent).toBe(" Revisión con IA · PR #4 · Login");
  expect(root.querySelector(".doc-title")?.textContent).toBe("2 hallazgos");
  expect([...root.querySelectorAll(".doc-meta .ai-sev")].map((e) => e.textContent)).toEqual(["1 alta", "1 media"]);
  expect(root.querySelector(".doc-meta .pill")?.textContent).toBe("diff recortado");
  const files = [...root.querySelectorAll<HTMLButtonElement>(".ai-finding-file")];
  expect(files.map((b) => [b.textContent, b.disabled])).toEqual([["a.ts:3src", false], ["config../../.ssh", true]]);
  expect([...root.querySelectorAll("img")].filter((i) => !i.src.startsWith("data:"))).toEqual([]);

  fireEvent.click([...root.querySelectorAll(".ai-finding")][1]!.querySelector("button:last-child")!);
  expect(root.querySelector(".doc-title")?.textContent).toBe("1 hallazgo");
  fireEvent.click([...root.querySelectorAll(".ai-finding button")].find((b) => b.textContent?.includes("Arreglar con el agente"))!);
  expect(agentStore.getState().draft?.text).toBe("Arreglá este problema que marcó la revisión en `src/a.ts:3`: Se cae.\n\nCon null.\n\nSugerencia: Chequear.");
  expect(agentStore.getState().context).toEqual([{ kind: "file", path: `${REPO}/src/a.ts` }]);
});

it.each([
  [{ status: "running" as const, finishedAt: null }, "Revisando…", true],
  [{ status: "error" as const, error: "el modelo no devolvió la revisión" }, "La revisión falló", false],
  [{ findings: [] }, "Sin problemas para marcar", false],
] as [Partial<ReviewRun>, string, boolean][])("headline of %j", (change, headline, disabled) => {
  showRun(change);
  const root = page();
  expect(root.querySelector(".doc-title")?.textContent).toBe(headline);
  expect((root.querySelector(".doc-actions button") as HTMLButtonElement).disabled).toBe(disabled);
  if (change.status === "error") expect(root.querySelector("[role=alert]")?.textContent).toBe("el modelo no devolvió la revisión");
  if ("findings" in change) expect(root.textContent).toContain("No encontró problemas");
});

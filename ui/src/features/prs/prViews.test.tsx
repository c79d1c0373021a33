// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { FakeBridge } from "../../bridge/testing/fakeBridge";
import type { GitStatus } from "../../bridge/git";
import { gitStore } from "../git";
import { toasts } from "../widgets";
import { PrPage } from "./PrPage";
import { PrsView } from "./PrsView";
import type { PrView, PullRequest } from "./prLogic";

const REPO = "/home/u/proj";
let bridge: FakeBridge;

const status = (branch: string): GitStatus => ({
  branch, detached: false, upstream: null, gone: false, ahead: 0, behind: 0, entries: [], truncated: false,
  stagedAdded: 0, stagedRemoved: 0, unstagedAdded: 0, unstagedRemoved: 0,
});
const row = (number: number, headRefName: string, isCrossRepository = false): PullRequest => ({
  number, title: `PR ${number}`, author: "ana", state: "OPEN", isDraft: false, headRefName, baseRefName: "main",
  updatedAt: "2026-01-01T00:00:00Z", url: `https://github.com/o/r/pull/${number}`, additions: 1, deletions: 1,
  reviewDecision: "", checks: "", isCrossRepository,
});

beforeEach(() => {
  bridge = new FakeBridge();
  window.__PELLMORANE__ = bridge;
  gitStore.setState({ activeRepo: REPO, byRepo: { [REPO]: { status: status("feature/x"), error: null, loading: false, loadedAt: 1 } } });
  toasts.store.setState({ toasts: [] });
});
afterEach(() => {
  cleanup();
  delete window.__PELLMORANE__;
});

const settle = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); await new Promise((r) => setTimeout(r, 0)); });

it.each([
  [{ installed: false, authenticated: false, message: "" }, "Falta el CLI de GitHub", "Instalar gh"],
  [{ installed: true, authenticated: false, message: "no" }, "Iniciá sesión en GitHub", "gh auth login"],
])("gh %j shows its empty state", async (gh, title, button) => {
  bridge.command("gh_status", () => gh);
  const view = render(<PrsView />);
  await settle();
  expect(view.container.textContent).toContain(title);
  expect([...view.container.querySelectorAll("button")].map((b) => b.textContent)).toContain(button);
  expect(bridge.calls.some((c) => c.cmd === "gh_pr_list")).toBe(false);
});

it("marks the current branch's pull request, offers one for a branch without, and keeps the list on a failed reload", async () => {
  let rows = [row(3, "feature/x", true), row(4, "feature/x")];
  let fail = false;
  bridge.command("gh_status", () => ({ installed: true, authenticated: true, message: "" }));
  bridge.command("gh_pr_list", () => {
    if (fail) throw "respuesta de gh inválida: x";
    return rows;
  });
  const view = render(<PrsView />);
  await settle();
  const c = view.container;
  expect([...c.querySelectorAll(".pr-row")].map((r) => [r.getAttribute("data-pr-number"), r.classList.contains("current")])).toEqual([["3", false], ["4", true]]);
  expect(c.querySelector(".pr-row.current")?.textContent).toContain("tu rama");
  expect(c.querySelector(".pr-cta")).toBeNull();

  rows = [row(3, "feature/x", true)];
  fireEvent.click(c.querySelector('[title="Refrescar"]')!);
  await settle();
  expect(c.querySelector(".pr-cta")?.textContent).toBe(" Crear PR para feature/x");

  fail = true;
  fireEvent.click(c.querySelector('[title="Refrescar"]')!);
  await settle();
  expect(c.querySelector(".view-error")?.textContent).toBe("respuesta de gh inválida: x");
  expect(c.querySelectorAll(".pr-row")).toHaveLength(1);

  fail = false;
  rows = [];
  fireEvent.click(c.querySelector('[title="Refrescar"]')!);
  await settle();
  expect(c.textContent).toContain("No hay PRs abiertos");
});

const VIEW: PrView = {
  number: 5, title: "Arreglo", body: "", author: { login: "ana" }, state: "OPEN", isDraft: true, headRefName: "feature/x", baseRefName: "main",
  url: "https://github.com/o/r/pull/5", additions: 1, deletions: 0, changedFiles: 1, createdAt: "2026-01-01T00:00:00Z",
  reviews: [], comments: [], labels: [], statusCheckRollup: [{ conclusion: "SKIPPED", name: "lint" }],
};

it("reports a failed action with its text, empties the comment box, and shows a failed diff only in the files tab", async () => {
  bridge.command("gh_pr_view", () => VIEW);
  bridge.command("gh_pr_review", () => { throw "gh no está autenticado: corré `gh auth login` en la terminal"; });
  bridge.command("gh_pr_diff", () => { throw "sin red"; });
  const view = render(<PrPage tab={{ id: "pr:5", input: { kind: "pr", repo: REPO, number: 5 }, preview: false }} groupId="g" />);
  await settle();
  const c = view.container;
  expect(c.querySelector(".pr-state-pill")?.textContent).toBe(" Borrador");
  expect(c.querySelector(".pr-empty-body")?.textContent).toBe("Sin descripción");
  const box = c.querySelector("textarea")!;
  fireEvent.change(box, { target: { value: "  -- mal \"esto\"\n" } });
  fireEvent.click([...c.querySelectorAll("button")].find((b) => b.textContent === "Pedir cambios")!);
  await settle();
  expect(bridge.calls.find((call) => call.cmd === "gh_pr_review")?.args).toEqual({ repo: REPO, number: 5, action: "request-changes", body: "  -- mal \"esto\"\n" });
  expect(toasts.store.getState().toasts.map((t) => [t.kind, t.title, t.detail])).toEqual([
    ["error", "Pidiendo cambios: falló", "gh no está autenticado: corré `gh auth login` en la terminal"],
  ]);
  expect(box.value).toBe("");

  fireEvent.click([...c.querySelectorAll(".pr-tabs button")].find((b) => b.textContent?.includes("Archivos"))!);
  await settle();
  expect(c.querySelector(".view-error")?.textContent).toBe("error: sin red");
  fireEvent.click([...c.querySelectorAll(".pr-tabs button")].find((b) => b.textContent?.includes("Checks"))!);
  expect(c.querySelector(".check-row")?.className).toBe("check-row neutral");
});

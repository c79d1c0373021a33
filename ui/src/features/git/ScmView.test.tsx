// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import type { GitStatus, StatusEntry } from "../../bridge/git";
import { createGitStore } from "./gitStore";
import { createScm, type ScmDeps } from "./scm";
import { ScmView, type ScmHooks } from "./ScmView";

afterEach(cleanup);

const entry = (x: string, y: string, path: string, orig: string | null = null): StatusEntry => ({ x, y, path, orig });
const status = (entries: StatusEntry[], change: Partial<GitStatus> = {}): GitStatus => ({
  branch: "main", detached: false, upstream: null, gone: false, ahead: 0, behind: 0, entries, truncated: false,
  stagedAdded: 0, stagedRemoved: 0, unstagedAdded: 0, unstagedRemoved: 0, ...change,
});

async function setup(repos: string[], answers: Array<GitStatus | Error>) {
  const git = createGitStore({
    subrepos: async () => repos,
    status: async () => {
      const next = answers.shift() ?? new Error("no answer");
      if (next instanceof Error) throw next;
      return next;
    },
    toastSuccess: () => {},
    toastError: () => {},
    now: () => 0,
    marksChanged: () => {},
  });
  const scm = createScm({ git, commit: vi.fn(), confirm: vi.fn() } as unknown as ScmDeps);
  const hooks = { openDiff: vi.fn(), openFile: vi.fn(), sync: vi.fn(), actionsMenu: () => [] } as unknown as ScmHooks;
  await act(() => git.loadRepos(repos[0] ?? "/p"));
  const view = render(<ScmView git={git} scm={scm} hooks={hooks} />);
  const text = () => view.container.textContent ?? "";
  return { git, scm, hooks, view, text };
}

it("shows the empty state with git init outside a repository", async () => {
  const { view, text } = await setup([], []);
  expect(text()).toContain("La carpeta no es un repositorio git");
  expect(view.container.querySelector(".empty-state code")?.textContent).toBe("git init");
  expect(view.container.querySelector(".scm-message")).toBeNull();
});

it("lists the sections, publishes without upstream and keeps the last lists under a failed load", async () => {
  const first = status([entry("R", "M", "src/nuevo.ts", "src/viejo.ts"), entry("?", "?", "tmp/"), entry("U", "U", "c.txt")],
    { stagedAdded: 3, stagedRemoved: 1, truncated: true });
  const { git, view, hooks, text } = await setup(["/p"], [first, new Error("git no está instalado o no está en el PATH")]);
  const titles = [...view.container.querySelectorAll(".pane-section-title")].map((t) => t.textContent);
  expect(titles).toEqual(["Conflictos", "En el stage", "Cambios"]);
  const renamed = [...view.container.querySelectorAll(".scm-row[title^='src/nuevo.ts']")];
  // Staged on one side and changed on the other: in both sections.
  expect(renamed).toHaveLength(2);
  expect(renamed[0]!.getAttribute("title")).toBe("src/nuevo.ts (antes src/viejo.ts)");
  expect(renamed[0]!.querySelector(".scm-dir")?.textContent).toBe("src");
  expect(view.container.querySelector(".scm-row.git-untracked .scm-name")?.textContent).toBe("tmp/");
  expect(view.container.querySelector(".pane-section .line-stats")?.textContent).toBe("+3 −1");
  expect(text()).toContain("Mostrando los primeros 5000 archivos");
  expect(text()).toContain(" Publicar");
  expect(view.container.querySelector(".scm-commit-button")?.textContent).toBe(" Commit (1)");

  fireEvent.click(view.container.querySelector(".scm-sync")!);
  expect(hooks.sync).toHaveBeenCalledWith("/p");
  fireEvent.click(renamed[0]!);
  expect(hooks.openDiff).toHaveBeenCalledWith("/p", "src/nuevo.ts", true);

  await act(() => git.refreshAllRepos());
  expect(view.container.querySelector(".scm-error")?.textContent).toBe("git no está instalado o no está en el PATH");
  expect(view.container.querySelectorAll(".scm-row[title^='src/nuevo.ts']")).toHaveLength(2);
});

it("switches between the repositories and counts their entries", async () => {
  const { git, view } = await setup(["/p", "/p/sub"], [status([entry(" ", "M", "a")]), status([])]);
  const buttons = [...view.container.querySelectorAll(".scm-repo")];
  expect(buttons.map((b) => [b.textContent, b.classList.contains("active")])).toEqual([[" p1", true], [" sub", false]]);
  fireEvent.click(buttons[1]!);
  expect(git.store.getState().activeRepo).toBe("/p/sub");
  expect(view.container.textContent).toContain("Sin cambios pendientes");
});

// The rows were drawn from the window of the longer list before: the missing row threw and the page went blank.
// A row that stays keeps its element, so the one under the pointer keeps its buttons.
it("a reload with fewer changes draws the rows that are left, each in the element it had", async () => {
  const { git, view } = await setup(["/p"], [status([entry(" ", "M", "a.txt"), entry("?", "?", "tirar.txt")]), status([entry("?", "?", "tirar.txt")])]);
  const drawn = () => [...view.container.querySelectorAll(".scm-row")].map((r) => r.getAttribute("title"));
  expect(drawn()).toEqual(["a.txt", "tirar.txt"]);
  const kept = view.container.querySelector(".scm-row[title='tirar.txt']");
  await act(() => git.refreshAllRepos());
  expect(drawn()).toEqual(["tirar.txt"]);
  expect(view.container.querySelector(".scm-row[title='tirar.txt']")).toBe(kept);
});

it("draws a direction control in a changed file's name and folder by its code", async () => {
  const { view } = await setup(["/p"], [status([entry(" ", "M", "d\u202Eir/abc\u202Etxt.exe")])]);
  const row = view.container.querySelector(".scm-row")!;
  expect(row.querySelector(".scm-name")?.textContent).toBe("abcU+202Etxt.exe");
  expect(row.querySelector(".scm-dir")?.textContent).toBe("dU+202Eir");
  expect(row.getAttribute("title")).toBe("d[U+202E]ir/abc[U+202E]txt.exe");
  expect(row.textContent).not.toMatch(/\u202E/);
});

it("draws only the rows in view of thousands, and the keyboard selects, scrolls to and opens them", async () => {
  const many = Array.from({ length: 3000 }, (_, i) => entry(" ", "M", `d/f${String(i).padStart(4, "0")}.txt`));
  const { view, hooks } = await setup(["/p"], [status([entry("M", " ", "staged.txt"), ...many])]);
  const list = view.container.querySelector<HTMLElement>(".scm-sections")!;
  const drawn = () => [...view.container.querySelectorAll(".scm-row")].map((r) => r.getAttribute("title"));
  expect(drawn().length).toBeLessThan(150);
  expect(drawn()).toContain("d/f0000.txt");
  expect(drawn()).not.toContain("d/f2999.txt");
  const bodies = [...view.container.querySelectorAll<HTMLElement>(".scm-rows")].map((b) => b.style.height);
  expect(bodies).toEqual(["22px", `${3000 * 22}px`]);

  const selected = () => view.container.querySelector(".scm-row.selected")?.getAttribute("title") ?? null;
  const key = (k: string) => fireEvent.keyDown(list, { key: k });
  const cases: Array<[string, string]> = [
    ["ArrowDown", "staged.txt"],
    ["ArrowDown", "d/f0000.txt"],
    ["ArrowDown", "d/f0001.txt"],
    ["ArrowUp", "d/f0000.txt"],
    ["Home", "staged.txt"],
    ["ArrowUp", "staged.txt"],
  ];
  for (const [k, title] of cases) {
    key(k);
    expect([k, selected()]).toEqual([k, title]);
    expect(list.getAttribute("aria-activedescendant")).toBe(view.container.querySelector(".scm-row.selected")!.id);
  }
  key("Enter");
  expect(hooks.openDiff).toHaveBeenLastCalledWith("/p", "staged.txt", true);
  // A click selects the row too, so the arrows go on from it.
  fireEvent.click(view.container.querySelector(".scm-row[title='d/f0005.txt']")!);
  expect(selected()).toBe("d/f0005.txt");
  expect(hooks.openDiff).toHaveBeenLastCalledWith("/p", "d/f0005.txt", false);
  key("ArrowDown");
  expect(selected()).toBe("d/f0006.txt");
});

// A repository with one staged file where git does not know who commits.
async function unknownCommitter(setIdentity = vi.fn(async () => {})) {
  const git = createGitStore({
    subrepos: async () => ["/p"],
    status: async () => status([entry("A", " ", "a.txt")]),
    toastSuccess: () => {},
    toastError: () => {},
    now: () => 0,
    marksChanged: () => {},
  });
  const commit = vi.fn(async () => "abc");
  const scm = createScm({
    git, commit, setIdentity, identity: async () => ({ known: false, name: "Ana Sistema", email: "" }), confirm: vi.fn(), error: vi.fn(),
  } as unknown as ScmDeps);
  await act(() => git.loadRepos("/p"));
  const view = render(<ScmView git={git} scm={scm} hooks={{ actionsMenu: () => [] } as unknown as ScmHooks} />);
  scm.setDraft("/p", "primero");
  let flow!: Promise<void>;
  await act(async () => {
    flow = scm.commitFlow("/p", "commit");
  });
  return { view, commit, flow };
}

it("asks who commits in a dialog with the account's name, keeps a refusal in it, and commits once the identity is stored", async () => {
  const setIdentity = vi.fn()
    .mockRejectedValueOnce(new Error("el e-mail no puede tener saltos de línea ni los signos < y >"))
    .mockResolvedValue(undefined);
  const { view, commit, flow } = await unknownCommitter(setIdentity);
  const dialog = view.getByRole("dialog", { name: "¿Quién firma los commits?" });
  const name = dialog.querySelector<HTMLInputElement>("input[name=name]")!;
  const email = dialog.querySelector<HTMLInputElement>("input[name=email]")!;
  expect(name.value).toBe("Ana Sistema");
  expect(dialog.querySelector<HTMLInputElement>("input[value=global]")!.checked).toBe(true);
  fireEvent.change(email, { target: { value: "ana<x>@example.com" } });
  await act(async () => void fireEvent.submit(dialog));
  expect(view.getByRole("alert").textContent).toBe("el e-mail no puede tener saltos de línea ni los signos < y >");
  expect(commit).not.toHaveBeenCalled();

  fireEvent.change(email, { target: { value: "ana@example.com" } });
  fireEvent.click(dialog.querySelector("input[value=repo]")!);
  await act(async () => void fireEvent.click(view.getByRole("button", { name: "Guardar y commitear" })));
  await act(() => flow);
  expect(setIdentity).toHaveBeenLastCalledWith("/p", "Ana Sistema", "ana@example.com", "repo");
  expect(commit).toHaveBeenCalledWith("/p", "primero", false);
  expect(view.queryByRole("dialog")).toBeNull();
});

it("declines the question on Escape or when the view goes away, so nothing is committed", async () => {
  const escaped = await unknownCommitter();
  await act(async () => void fireEvent.keyDown(window, { key: "Escape" }));
  await act(() => escaped.flow);
  expect(escaped.view.queryByRole("dialog")).toBeNull();
  escaped.view.unmount();

  const left = await unknownCommitter();
  expect(left.view.getByRole("dialog")).toBeTruthy();
  left.view.unmount();
  await left.flow;
  expect(left.commit).not.toHaveBeenCalled();
  expect(escaped.commit).not.toHaveBeenCalled();
});

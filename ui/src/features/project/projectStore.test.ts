import { expect, it } from "vitest";

import { createProject, type ProjectDeps } from "./projectStore";

function world(over: Partial<ProjectDeps> = {}) {
  const log: string[] = [];
  const deps: ProjectDeps = {
    inDesktopApp: () => true,
    worktree: async () => "/home/u/proj/",
    recentProjects: async () => ["/home/u/proj", "/home/u//otro/"],
    setServerWorktree: async (path) => log.push(`set ${path}`),
    resetConnection: () => log.push("reset"),
    reload: () => log.push("reload"),
    pickFolder: async () => "/home/u/elegida",
    showError: (title, detail) => log.push(`error ${title}: ${detail}`),
    beforeSwitch: async () => true,
    ...over,
  };
  return { api: createProject(deps), log };
}

it("looks the project up: folder and recent list normalised, or the failure's text", async () => {
  const ok = world();
  await ok.api.loadProject();
  expect(ok.api.store.getState()).toEqual({ root: "/home/u/proj", recent: ["/home/u/proj", "/home/u/otro"], ready: true, error: null });

  const blank = world({ worktree: async () => "  " });
  await blank.api.loadProject();
  expect(blank.api.store.getState().root).toBeNull();

  const failed = world({ worktree: () => Promise.reject("no hay puertos libres: 4096-4196") });
  await failed.api.loadProject();
  expect(failed.api.store.getState()).toMatchObject({ root: null, ready: true, error: "no hay puertos libres: 4096-4196" });

  const browser = world({ inDesktopApp: () => false, worktree: () => Promise.reject(new Error("not asked")) });
  await browser.api.loadProject();
  expect(browser.api.store.getState()).toEqual({ root: null, recent: [], ready: true, error: null });
});

it("switches by setting the folder, forgetting the connection and reloading; a failure only shows a toast", async () => {
  const ok = world();
  await ok.api.openFolder();
  expect(ok.log).toEqual(["set /home/u/elegida", "reset", "reload"]);

  const gone = world({ setServerWorktree: () => Promise.reject("la carpeta no existe: /home/u/borrada") });
  await gone.api.openProject("/home/u/borrada");
  expect(gone.log).toEqual(["error No se pudo abrir el proyecto: la carpeta no existe: /home/u/borrada"]);

  const cancelled = world({ pickFolder: async () => null });
  await cancelled.api.openFolder();
  const kept = world({ beforeSwitch: async () => false });
  await kept.api.openProject("/x");
  const browser = world({ inDesktopApp: () => false });
  await browser.api.openFolder();
  await browser.api.openProject("/x");
  expect([cancelled.log, kept.log, browser.log]).toEqual([[], [], []]);
});

// The open project of this page: looked up once at boot; a switch reloads the page.

import { createStore, type StoreApi } from "zustand/vanilla";

import { normalizePath } from "../../base/path";
import { errorText, inDesktopApp, openFolderDialog, recentProjects, setServerWorktree } from "../../bridge";

export interface ProjectState {
  root: string | null;
  ready: boolean;
  error: string | null;
  recent: string[];
}

export interface ProjectDeps {
  inDesktopApp: () => boolean;
  // The connection record's folder (the lookup that starts opencode and waits for it).
  worktree: () => Promise<string>;
  recentProjects: () => Promise<string[]>;
  setServerWorktree: (path: string) => Promise<unknown>;
  resetConnection: () => void;
  reload: () => void;
  pickFolder: () => Promise<string | null>;
  showError: (title: string, detail: string) => void;
  // Runs before the switch; false keeps the page as it is (unsaved editor changes, later).
  beforeSwitch: () => Promise<boolean>;
}

export const OPEN_PROJECT_FAILED = "No se pudo abrir el proyecto";
export const OPEN_FOLDER_TITLE = "Abrir carpeta de proyecto";

export interface ProjectApi {
  store: StoreApi<ProjectState>;
  loadProject(): Promise<void>;
  openProject(folder: string): Promise<void>;
  openFolder(): Promise<void>;
  setBeforeSwitch(check: () => Promise<boolean>): void;
}

export function createProject(deps: Omit<ProjectDeps, "beforeSwitch"> & Partial<Pick<ProjectDeps, "beforeSwitch">>): ProjectApi {
  const store = createStore<ProjectState>()(() => ({ root: null, ready: false, error: null, recent: [] }));
  let beforeSwitch = deps.beforeSwitch ?? (async () => true);

  const loadProject = async () => {
    // Outside the program there is no project and nothing to wait for.
    if (!deps.inDesktopApp()) {
      store.setState({ ready: true });
      return;
    }
    try {
      const worktree = (await deps.worktree()).trim();
      const root = worktree ? normalizePath(worktree) : null;
      const recent = (await deps.recentProjects()).map((p) => normalizePath(p));
      store.setState({ root, recent, ready: true, error: null });
    } catch (failure) {
      store.setState({ ready: true, error: errorText(failure) });
    }
  };

  const openProject = async (folder: string) => {
    if (!deps.inDesktopApp()) return;
    if (!(await beforeSwitch())) return;
    try {
      await deps.setServerWorktree(folder);
    } catch (failure) {
      deps.showError(OPEN_PROJECT_FAILED, errorText(failure));
      return;
    }
    deps.resetConnection();
    deps.reload();
  };

  const openFolder = async () => {
    if (!deps.inDesktopApp()) return;
    let chosen: string | null;
    try {
      chosen = await deps.pickFolder();
    } catch (failure) {
      deps.showError(OPEN_PROJECT_FAILED, errorText(failure));
      return;
    }
    if (chosen && chosen.trim()) await openProject(chosen);
  };

  return { store, loadProject, openProject, openFolder, setBeforeSwitch: (check) => { beforeSwitch = check; } };
}

export const bridgeProjectDeps = {
  inDesktopApp,
  recentProjects,
  setServerWorktree,
  pickFolder: () => openFolderDialog({ title: OPEN_FOLDER_TITLE }),
  reload: () => window.location.reload(),
};

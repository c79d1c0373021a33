// The project of this page and the switch to another one.
import { useStore } from "zustand";

import { connectionInfo, resetConnection } from "../opencode";
import { notify } from "../widgets";
import { bridgeProjectDeps, createProject, type ProjectState } from "./projectStore";

export { OPEN_FOLDER_TITLE, OPEN_PROJECT_FAILED, createProject, type ProjectApi, type ProjectDeps, type ProjectState } from "./projectStore";

export const project = createProject({
  ...bridgeProjectDeps,
  worktree: async () => (await connectionInfo()).worktree,
  resetConnection,
  showError: (title, detail) => notify.error(title, detail),
});
export const projectStore = project.store;
export const { loadProject, openProject, openFolder } = project;
export const useProject = <T>(selector: (state: ProjectState) => T): T => useStore(projectStore, selector);

// The page's one review store and the save's reach, over opencode, the agent store and the program's commands.
import type { ReviewMessage } from "../../base/review";
import { errorText, loadSetting, saveSetting } from "../../bridge";
import { fsDelete, fsReadFile, fsStat, fsWriteFile } from "../../bridge/fs";
import { gitLog, gitShowFile, gitStatus } from "../../bridge/git";
import { agentStore, sessionStatusType } from "../agent";
import { buffers } from "../editor";
import { repoOf } from "../git";
import { opencodeClient } from "../opencode";
import { projectStore } from "../project";
import { confirmAction, notify } from "../widgets";
import { committedFiles } from "./committed";
import { createReview, type ReviewDeps } from "./reviewStore";
import type { SaveDeps } from "./saveFile";

// The page's gates (project, connection, the session's status) and storage around a reader of messages.
export const reviewDeps = (readMessages: ReviewDeps["readMessages"]): ReviewDeps => ({
  readMessages,
  project: () => projectStore.getState().root,
  connected: () => agentStore.getState().connected,
  sessionStatus: (id) => sessionStatusType(agentStore.getState(), id),
  watch: (listener) => {
    const stopAgent = agentStore.subscribe(listener);
    const stopProject = projectStore.subscribe(listener);
    return () => {
      stopAgent();
      stopProject();
    };
  },
  load: loadSetting,
  save: saveSetting,
  errorText,
  committed: (files) => committedFiles(files, {
    repoOf,
    status: (repo) => gitStatus(repo),
    readFile: fsReadFile,
    inHistory: async (repo, rel) => (await gitLog(repo, { file: rel, limit: 1 })).length > 0,
    showHead: (repo, rel) => gitShowFile(repo, "HEAD", rel),
  }),
});

export const review = createReview(reviewDeps(async (id) =>
  (await opencodeClient().call<ReviewMessage[]>("sessionMessages", { params: { id }, throwOnError: true })) ?? []));


export const saveDeps: SaveDeps = {
  stat: fsStat,
  writeFile: fsWriteFile,
  deleteFiles: fsDelete,
  confirm: confirmAction,
  reloadBuffer: (abs) => buffers.reloadBuffer(abs, { flash: true }),
  success: (title) => notify.success(title),
  failure: (title, detail) => notify.error(title, detail),
  errorText,
};

// The git store and the process log in the frame: the output panel, the status items, the git
// commands of the palette and their start in the boot.
import { useStore } from "zustand";

import { pathKey, relativePath } from "../base/path";
import { readablePath } from "../base/pathText";
import { quoteForShell } from "../base/shellQuote";
import { FS_CHANGED, listenEvent } from "../bridge";
import { gitFetch, gitPull, gitPush, gitStash } from "../bridge/git";
import { agentStore, onBranchUpdated, onFileEdited, onSessionDone, selectSession } from "../features/agent";
import { inFront } from "../features/attention";
import { chatActions } from "../features/chat";
import { commands } from "../features/commands";
import { buffers, sendToChat, tabs } from "../features/editor";
import { explorer } from "../features/explorer";
import {
  bumpHeadRevision, connectScmFiles, createWatcherHookup, git, gitStore, loadRepos, openBranchPicker, OutputView, procLog,
  procLogStore, refreshAllRepos, runGitAction, scheduleGitRefresh, scm, ScmView, startProcLog, type FsChange, type ScmHooks,
} from "../features/git";
import { layoutStore, useLayout } from "../features/layout";
import { projectStore } from "../features/project";
import { runInTerminal } from "../features/terminal";
import { confirmAction, Icon, pushToast, type MenuItem } from "../features/widgets";
import { contributeActions, syncSteps, type CommandActions } from "./commandTable";
import { onBoot } from "./page";
import { frameSlots, provide, provideActions } from "./workbench/slots";

const showOutput = () => layoutStore.getState().showPanel("output");

function OutputPanel() {
  const shown = useLayout((s) => s.panelVisible && s.panelTab === "output");
  return <OutputView log={procLog} shown={shown} />;
}

function GitErrorsItem() {
  const count = useStore(procLogStore, (s) => s.unseenErrors);
  if (count === 0) return null;
  return (
    <button type="button" className="status-item git-errors" title="Errores de git/gh: ver salida" onClick={showOutput}>
      <Icon name="error" /> {count}
    </button>
  );
}

function useActiveStatus() {
  return useStore(gitStore, (s) => (s.activeRepo ? (s.byRepo[pathKey(s.activeRepo)]?.status ?? null) : null));
}

function BranchItem() {
  const status = useActiveStatus();
  if (!status) return null;
  return (
    <button type="button" className="status-item git-branch" title="Cambiar de rama" onClick={() => void commands.runCommand("git.branch")}>
      <Icon name="git-branch" /> {status.detached ? "HEAD" : status.branch}
    </button>
  );
}

function SyncItem() {
  const status = useActiveStatus();
  const busy = useStore(gitStore, (s) => s.busy);
  if (!status) return null;
  const upstream = status.upstream;
  const title = busy ?? (upstream ? `Sincronizar con ${upstream}` : "Publicar la rama");
  return (
    <button type="button" className="status-item git-sync" title={title} onClick={() => void commands.runCommand("git.sync")}>
      <Icon name={busy || upstream ? "sync" : "cloud-upload"} spin={busy !== null} />{" "}
      {upstream ? `${status.behind}↓ ${status.ahead}↑` : "publicar"}
    </button>
  );
}

const activeRepo = () => gitStore.getState().activeRepo;

const pull = (repo: string) => runGitAction("No se pudo hacer pull", () => gitPull(repo), "Pull listo");
const push = (repo: string) => runGitAction("No se pudo hacer push", () => gitPush(repo), "Push listo");
const fetch = (repo: string, title = "No se pudo hacer fetch", done = "Fetch listo") =>
  runGitAction(title, () => gitFetch(repo), done);

async function forcePush(repo: string): Promise<void> {
  if (!(await confirmAction("Push forzado", "Pisa la rama remota si nadie más la cambió.", "Forzar", true))) return;
  await runGitAction("No se pudo hacer push", () => gitPush(repo, true), "Push forzado listo");
}

const statusOf = (repo: string) => gitStore.getState().byRepo[pathKey(repo)]?.status ?? null;

// Decided on the status as it is when asked; the view's button and the command differ in the fetch texts.
export async function syncRepo(repo: string, fetchTexts: [title: string, done: string] = ["No se pudo hacer fetch", "Todo al día"]): Promise<void> {
  const status = statusOf(repo);
  if (!status) return;
  for (const step of syncSteps(status)) {
    if (step === "pull") await pull(repo);
    else if (step === "push") await push(repo);
    else await fetch(repo, ...fetchTexts);
  }
}

const openGraph = (repo: string) => void tabs.openTab({ kind: "graph", repo });

function actionsMenu(repo: string): MenuItem[] {
  return [
    { label: "Pull", icon: "arrow-down", run: () => void pull(repo) },
    { label: "Push", icon: "arrow-up", run: () => void push(repo) },
    { label: "Push forzado (with lease)", icon: "warning", run: () => void forcePush(repo) },
    { label: "Fetch", icon: "sync", run: () => void fetch(repo) },
    { separator: true },
    { label: "Commit y push", icon: "cloud-upload", run: () => void scm.commitFlow(repo, "push") },
    { label: "Commit de todo (incluye sin stage)", icon: "check-all", run: () => void scm.commitFlow(repo, "all") },
    { label: "Enmendar el último commit", icon: "edit", run: () => void scm.commitFlow(repo, "amend") },
    { separator: true },
    { label: "Guardar cambios en stash", icon: "archive", run: () => void runGitAction("No se pudo hacer stash", () => gitStash(repo, false), "Cambios guardados en stash") },
    { label: "Recuperar el último stash", icon: "inbox", run: () => void runGitAction("No se pudo aplicar el stash", () => gitStash(repo, true), "Stash aplicado") },
    { separator: true },
    { label: "Cambiar de rama…", icon: "git-branch", run: () => void openBranchPicker(repo) },
    { label: "Ver historial", icon: "git-commit", run: () => openGraph(repo) },
    // Inert until the pull request views register the command.
    { label: "Crear pull request", icon: "git-pull-request-create", run: () => void commands.runCommand("git.createPr") },
  ];
}

const scmHooks: ScmHooks = {
  openDiff: (repo, path, staged) => void tabs.openTab({ kind: "diff", repo, path, staged }, { preview: true }),
  openFile: (path) => void tabs.openFile(path),
  revealFolder: (path) => {
    layoutStore.getState().showView("explorer", false);
    void explorer.revealPath(path);
  },
  askAgent: (path, relative) =>
    sendToChat({ kind: "file", path }, `Revisá los cambios sin commitear de ${readablePath(relative)} (usá git diff) y decime si ves algún problema.`),
  openBranchPicker: (repo) => void openBranchPicker(repo),
  sync: (repo) => void syncRepo(repo, ["No se pudo actualizar", "Actualizado"]),
  refresh: () => void commands.runCommand("git.refresh"),
  aiReview: () => void commands.runCommand("git.aiReview"),
  openGraph: () => void commands.runCommand("git.openGraph"),
  actionsMenu,
};

function ScmPane() {
  return <ScmView git={git} scm={scm} hooks={scmHooks} />;
}

function fileHistory(): void {
  const root = projectStore.getState().root;
  const tab = tabs.activeTab();
  if (!root || tab?.input.kind !== "file") return;
  const relative = relativePath(root, tab.input.path);
  // The name is quoted for the shell that will read it, so nothing in it runs.
  void runInTerminal((kind) => `git log --follow --oneline -- ${quoteForShell(relative, kind)}`, { cwd: root });
}

// A command on the active repository does nothing without one.
export const onActive = (act: (repo: string) => unknown) => () => {
  const repo = activeRepo();
  if (repo) void act(repo);
};

const ACTIONS: CommandActions = {
  "git.branch": onActive(openBranchPicker),
  "git.openGraph": onActive(openGraph),
  "git.sync": onActive((repo) => syncRepo(repo)),
  "git.pull": onActive(pull),
  "git.push": onActive(push),
  "git.fetch": onActive((repo) => fetch(repo)),
  "git.refresh": () => {
    bumpHeadRevision();
    void refreshAllRepos();
  },
  "git.fileHistory": fileHistory,
  "output.show": showOutput,
};

// The changes of the active repository, for the activity bar's badge.
gitStore.subscribe((s) => {
  const entries = s.activeRepo ? (s.byRepo[pathKey(s.activeRepo)]?.status?.entries.length ?? 0) : 0;
  if (frameSlots.getState().scmChanges !== entries) provide({ scmChanges: entries });
});
procLogStore.subscribe((s) => {
  if (frameSlots.getState().unseenGitErrors !== s.unseenErrors) provide({ unseenGitErrors: s.unseenErrors });
});

onBoot("commands", () => {
  contributeActions(ACTIONS);
  provide({
    views: { scm: ScmPane },
    panelBodies: { output: OutputPanel },
    statusItems: { gitErrors: GitErrorsItem, branch: BranchItem, sync: SyncItem },
  });
  provideActions({ clearOutput: procLog.clear });
});

onBoot("processLog", () => startProcLog());

onBoot("repos", async ({ root: folder }) => {
  if (folder) await loadRepos(folder);
});

const hookup = createWatcherHookup({
  scheduleGitRefresh,
  bumpHeadRevision,
  refreshAllGitInfo: () => void buffers.refreshAllGitInfo(),
  sessionTitle: (id) => {
    const session = agentStore.getState().sessions.find((s) => s.id === id);
    return session ? (session.title ?? "") : undefined;
  },
  inFront,
  sessionDoneToast: (id, title) =>
    void pushToast({
      kind: "success",
      title: `El agente terminó: ${title}`,
      actions: [
        { label: "Ver chat", run: () => { layoutStore.getState().toggleAgent(true); void selectSession(id); } },
        { label: "Revisar cambios", primary: true, run: () => chatActions.openReview(id) },
      ],
    }),
});
connectScmFiles((path) => void buffers.reloadBuffer(path, { force: true }));

onBoot("watcher", ({ root: folder }) => {
  if (!folder) return;
  listenEvent<FsChange>(FS_CHANGED, hookup.onFsChanged);
  onFileEdited(() => hookup.onFileEdited());
  onBranchUpdated(() => hookup.onBranchUpdated());
  onSessionDone((id) => hookup.onSessionDone(id));
});


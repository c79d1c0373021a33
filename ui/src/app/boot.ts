// The page's start-up, run once per page in a fixed order. Later features fill the named hooks; an
// empty hook is skipped.

export const BOOT_HOOKS = [
  // before the project lookup
  "commands", // workbench commands and the global key handler
  "processLog",
  "attention",
  // after the lookup, with or without a project
  "agent", // per-project agent state, event loop, providers, agents and commands
  "usage",
  "routines",
  // after the lookup, with a project only
  "tabs", // restore, then keep persisting
  "repos",
  "explorer",
  "watcher",
  "terminals", // ends terminals left from before the reload, reads the shells
  "fileIndex", // FILE_INDEX_DELAY_MS after the others
  // without waiting for the lookup, inside the program only
  "window", // close request and "hub://quit"
] as const;

export type BootHook = (typeof BOOT_HOOKS)[number];
export type HookBody = (context: { root: string | null }) => void | Promise<void>;

export const FILE_INDEX_DELAY_MS = 1500;
const PROJECT_HOOKS: readonly BootHook[] = ["tabs", "repos", "explorer", "watcher", "terminals"];

export interface BootDeps {
  applyZoom: () => void;
  loadProject: () => Promise<void>;
  root: () => string | null;
  inDesktopApp: () => boolean;
  setTimeout: (run: () => void, ms: number) => unknown;
  report: (hook: BootHook, failure: unknown) => void;
}

export function createBoot(deps: BootDeps) {
  const hooks = new Map<BootHook, HookBody[]>();
  let started: Promise<void> | undefined;

  const run = async (hook: BootHook, root: string | null) => {
    for (const body of hooks.get(hook) ?? []) {
      try {
        await body({ root });
      } catch (failure) {
        deps.report(hook, failure); // one failing feature doesn't stop the others
      }
    }
  };

  const sequence = async () => {
    await run("commands", null);
    deps.applyZoom();
    await run("processLog", null);
    await run("attention", null);
    const lookup = deps.loadProject();
    if (deps.inDesktopApp()) void run("window", null);
    await lookup;
    const root = deps.root();
    for (const hook of ["agent", "usage", "routines"] as const) await run(hook, root);
    if (root === null) return;
    for (const hook of PROJECT_HOOKS) await run(hook, root);
    deps.setTimeout(() => void run("fileIndex", root), FILE_INDEX_DELAY_MS);
  };

  return {
    onBoot(hook: BootHook, body: HookBody): void {
      const list = hooks.get(hook) ?? [];
      list.push(body);
      hooks.set(hook, list);
    },
    // A second call (the root mounted twice) gets the first run.
    boot(): Promise<void> {
      started ??= sequence();
      return started;
    },
  };
}

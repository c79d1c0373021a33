// The core's commands about the project and the opencode server, keys as the command table's rows.

import { invokeCommand } from "./commands";

/** Where opencode listens and for which folder; answered once opencode is spawned, before it listens. */
export interface ServerConfig {
  url: string;
  username: string;
  password: string;
  worktree?: string | null;
}

export const serverConfig = () => invokeCommand<ServerConfig>("server_config");
export const recentProjects = () => invokeCommand<string[]>("recent_projects");
export const setServerWorktree = (path: string) => invokeCommand<ServerConfig>("set_server_worktree", { path });

// Ends the program with 0.
export const appQuit = () => invokeCommand<void>("app_quit");
// Whether the program starts with the session; autostart_set answers the state read back after the change.
export const autostartGet = () => invokeCommand<boolean>("autostart_get");
export const autostartSet = (enabled: boolean) => invokeCommand<boolean>("autostart_set", { enabled });

// The file commands the page uses so far, keys as the command table's rows.
import { invokeCommand } from "./commands";

/** The project's files as "/"-separated paths relative to `root`, byte-sorted. */
export const fsListFiles = (root: string) => invokeCommand<string[]>("fs_list_files", { root });
export const watchStart = (root: string) => invokeCommand<void>("watch_start", { root });
export const FS_CHANGED = "fs://changed";

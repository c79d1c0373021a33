// The folder watcher; the file commands themselves are in fs.ts.
import { invokeCommand } from "./commands";

export { fsListFiles } from "./fs";
export const watchStart = (root: string) => invokeCommand<void>("watch_start", { root });
export const FS_CHANGED = "fs://changed";

import { normalizePath } from "./path";
import { NO_PROJECT } from "./storageKeys";

// The storage name of a per-project setting: the name, "@", and the normalised folder with its letter
// case kept (two folders that differ only in case are two projects), or "none" without a project.
export function projectKey(folder: string | null | undefined, name: string): string {
  const where = folder ? normalizePath(folder) : "";
  return `${name}@${where === "" ? NO_PROJECT : where}`;
}

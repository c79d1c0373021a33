// How a message part names a path: relative to the project when inside it, and a file part's label,
// title and local path (from its file:// URL).
import { isInside, relativePath, resolvePath } from "../../base/path";
import type { Part } from "./partTypes";

/** The path relative to the project; the path itself outside it or without a project. */
export function shownPath(path: string, project: string | null): string {
  if (!project) return path;
  const absolute = resolvePath(project, path);
  return isInside(project, absolute) ? relativePath(project, absolute) : path;
}

export function fileLabel(part: Pick<Part, "url" | "filename">, project: string | null): { label: string; title: string; path?: string } {
  const url = part.url ?? "";
  let path: string | undefined;
  if (url.startsWith("file://")) {
    try {
      path = decodeURIComponent(new URL(url).pathname);
    } catch {
      path = undefined;
    }
  }
  const label = part.filename || (path !== undefined ? shownPath(path, project) : url);
  return { label, title: path ?? url, path };
}


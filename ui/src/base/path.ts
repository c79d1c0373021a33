// One identity per file path throughout the page. On Linux "/" is the only separator, "\" is an
// ordinary name character and letter case is part of a name, so nothing is lower-cased. The Windows
// rules stay expressible (and tested) through `makePathHelpers`, but the build uses the Linux ones.

export interface PathRules {
  /** Paths that differ only in letter case name one file. */
  caseInsensitive: boolean;
  /** "\" separates names like "/", drive letters ("C:") and UNC paths ("\\server\share") exist. */
  backslashIsSeparator: boolean;
}

export const LINUX_PATH_RULES: PathRules = { caseInsensitive: false, backslashIsSeparator: false };
export const WINDOWS_PATH_RULES: PathRules = { caseInsensitive: true, backslashIsSeparator: true };

/** The rules of this build. */
export const pathRules: PathRules = LINUX_PATH_RULES;

export const NO_PROJECT_LABEL = "sin proyecto";

const DRIVE = /^[A-Za-z]:/;
const DRIVE_ROOT = /^[A-Za-z]:\/$/;

export interface PathHelpers {
  /** "file://" URLs read back as paths (a stray "%" kept as written), repeated "/" collapsed, "."
   *  and ".." resolved by name, one trailing "/" dropped except on a root. */
  normalizePath(path: string): string;
  /** The key of every map keyed by path. */
  pathKey(path: string): string;
  samePath(a: string, b: string): boolean;
  /** True when the path is the folder or lies below it by whole names. */
  isInside(folder: string, path: string): boolean;
  joinPath(base: string, ...parts: string[]): string;
  isAbsolutePath(path: string): boolean;
  resolvePath(base: string, path: string): string;
  /** "" for the root itself, the rest below the root (the path's own case kept), else the path. */
  relativePath(root: string, path: string): string;
  baseName(path: string): string;
  /** The parent folder; a root is its own parent, and so is a bare name. */
  dirName(path: string): string;
  /** Lower-case extension without the "."; "" for none and for names like ".env". */
  extName(path: string): string;
  fileUrl(path: string): string;
  /** The folders strictly between root and path, outermost first; [] when the path lies outside. */
  ancestorsBetween(root: string, path: string): string[];
  projectLabel(folder: string | null | undefined): string;
}

export function makePathHelpers(rules: PathRules): PathHelpers {
  const isRoot = (p: string) => p === "/" || (rules.backslashIsSeparator && DRIVE_ROOT.test(p));

  function normalizePath(path: string): string {
    let text = path;
    if (text.startsWith("file://")) {
      const rest = text.slice("file://".length);
      try {
        text = decodeURIComponent(rest);
      } catch {
        text = rest; // a stray "%" is kept as written
      }
      if (rules.backslashIsSeparator && /^\/[A-Za-z]:/.test(text)) text = text.slice(1);
    }
    if (rules.backslashIsSeparator) {
      text = text.replaceAll("\\", "/");
      if (DRIVE.test(text)) text = text.charAt(0).toUpperCase() + text.slice(1);
      // A UNC path keeps its leading pair.
      const unc = text.startsWith("//");
      text = text.replace(/\/{2,}/g, "/");
      if (unc) text = "/" + text;
    } else {
      text = text.replace(/\/{2,}/g, "/");
    }
    text = resolveDots(text);
    if (text.length > 1 && text.endsWith("/") && !isRoot(text)) text = text.slice(0, -1);
    return text;
  }

  // "." and ".." are resolved by name, without asking the disk, so that a path cannot name a place
  // outside a folder while it looks inside it. ".." never climbs above a root; a relative path keeps
  // the ".." it cannot resolve.
  function resolveDots(text: string): string {
    if (!/(^|\/)\.\.?(\/|$)/.test(text)) return text;
    let prefix = "";
    if (rules.backslashIsSeparator && text.startsWith("//")) {
      prefix = /^\/\/[^/]+(\/[^/]+)?/.exec(text)?.[0] ?? "//";
    } else if (rules.backslashIsSeparator && DRIVE.test(text)) {
      prefix = text.charAt(2) === "/" ? text.slice(0, 3) : text.slice(0, 2);
    } else if (text.startsWith("/")) {
      prefix = "/";
    }
    const rooted = prefix !== "" && (prefix.endsWith("/") || prefix.startsWith("//"));
    const names: string[] = [];
    for (const name of text.slice(prefix.length).split("/")) {
      if (name === "" || name === ".") continue;
      if (name === ".." && names.length > 0 && names[names.length - 1] !== "..") names.pop();
      else if (name === ".." && rooted) continue;
      else names.push(name);
    }
    if (prefix.startsWith("//")) return names.length > 0 ? `${prefix}/${names.join("/")}` : prefix;
    const rest = names.join("/");
    if (prefix === "" && rest === "") return ".";
    return prefix + rest;
  }

  function pathKey(path: string): string {
    const normal = normalizePath(path);
    return rules.caseInsensitive ? normal.toLowerCase() : normal;
  }

  const samePath = (a: string, b: string) => pathKey(a) === pathKey(b);

  function isInside(folder: string, path: string): boolean {
    const f = pathKey(folder);
    const p = pathKey(path);
    return p === f || p.startsWith(f.endsWith("/") ? f : `${f}/`);
  }

  function joinPath(base: string, ...parts: string[]): string {
    let result = normalizePath(base);
    for (const raw of parts) {
      let part = rules.backslashIsSeparator ? raw.replaceAll("\\", "/") : raw;
      part = part.replace(/^\/+/, "");
      if (part === "") continue;
      result += result.endsWith("/") || result === "" ? part : `/${part}`;
    }
    return normalizePath(result);
  }

  function isAbsolutePath(path: string): boolean {
    const p = path.startsWith("file://") ? normalizePath(path) : path;
    if (p.startsWith("/")) return true;
    return rules.backslashIsSeparator && (DRIVE.test(p) || p.startsWith("\\\\"));
  }

  const resolvePath = (base: string, path: string) =>
    isAbsolutePath(path) ? normalizePath(path) : joinPath(base, path);

  function relativePath(root: string, path: string): string {
    const r = normalizePath(root);
    const p = normalizePath(path);
    if (samePath(r, p)) return "";
    if (isInside(r, p)) return p.slice(r.endsWith("/") ? r.length : r.length + 1);
    return p;
  }

  function baseName(path: string): string {
    const p = normalizePath(path);
    return p.slice(p.lastIndexOf("/") + 1);
  }

  function dirName(path: string): string {
    const p = normalizePath(path);
    const last = p.lastIndexOf("/");
    if (last < 0) return p;
    // The parent of "/etc" is "/", as the parent of "C:/a.txt" is "C:/".
    if (last === 0) return "/";
    if (rules.backslashIsSeparator && last === 2 && DRIVE.test(p)) return p.slice(0, 3);
    return p.slice(0, last);
  }

  function extName(path: string): string {
    const name = baseName(path);
    const dot = name.lastIndexOf(".");
    return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
  }

  function fileUrl(path: string): string {
    const p = normalizePath(path);
    const encoded = p.split("/").map(encodeURIComponent).join("/");
    if (rules.backslashIsSeparator && DRIVE.test(p)) return `file:///${encoded.replace(/^([A-Za-z])%3A/, "$1:")}`;
    return `file://${encoded}`;
  }

  function ancestorsBetween(root: string, path: string): string[] {
    const rest = relativePath(root, path);
    if (rest === "" || !isInside(root, path)) return [];
    const names = rest.split("/").slice(0, -1);
    const out: string[] = [];
    let at = normalizePath(root);
    for (const name of names) {
      at = joinPath(at, name);
      out.push(at);
    }
    return out;
  }

  function projectLabel(folder: string | null | undefined): string {
    if (!folder) return NO_PROJECT_LABEL;
    return baseName(folder) || normalizePath(folder);
  }

  return {
    normalizePath, pathKey, samePath, isInside, joinPath, isAbsolutePath, resolvePath, relativePath,
    baseName, dirName, extName, fileUrl, ancestorsBetween, projectLabel,
  };
}

export const {
  normalizePath, pathKey, samePath, isInside, joinPath, isAbsolutePath, resolvePath, relativePath,
  baseName, dirName, extName, fileUrl, ancestorsBetween, projectLabel,
} = makePathHelpers(pathRules);

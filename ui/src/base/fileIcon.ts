// The icon (a codicon name) and colour of a file, and which files are pictures.
import { baseName, extName } from "./path";

export interface FileIcon {
  icon: string;
  color: string;
}

const NAMES: Record<string, FileIcon> = {
  "package.json": { icon: "json", color: "#cbcb41" },
  "tsconfig.json": { icon: "json", color: "#519aba" },
  "cargo.toml": { icon: "settings-gear", color: "#dea584" },
  "cargo.lock": { icon: "lock", color: "#8b949e" },
  "package-lock.json": { icon: "lock", color: "#8b949e" },
  dockerfile: { icon: "vm", color: "#2496ed" },
  ".gitignore": { icon: "git-commit", color: "#f14e32" },
  ".env": { icon: "key", color: "#e5c07b" },
  "readme.md": { icon: "book", color: "#519aba" },
  "agents.md": { icon: "hubot", color: "#a78bfa" },
  "claude.md": { icon: "hubot", color: "#d97757" },
};

// icon → "ext ext colour; ext colour; …"
const EXTENSION_GROUPS: Array<[string, string]> = [
  ["symbol-class", "ts tsx #3b8eea; java #cf8a3b; kt #a97bff; cs #3fa33f; php #8892bf; swift #f05138; dart #00b4ab"],
  ["symbol-namespace", "js jsx mjs cjs #e8d44d"],
  ["json", "json jsonc #cbcb41"],
  ["markdown", "md mdx #519aba"],
  ["symbol-misc", "rs #dea584"],
  ["symbol-method", "py #4b8bbe"],
  ["symbol-interface", "go #00add8"],
  ["symbol-color", "css #7d6bd6; scss #c6538c; less #5b7fbf"],
  ["code", "html #e8663d; vue #41b883; svelte #ff3e00"],
  ["list-tree", "yml yaml #e0525b"],
  ["settings-gear", "toml #c9804f"],
  ["terminal", "sh #89e051"],
  ["terminal-powershell", "ps1 #5391fe"],
  ["terminal-cmd", "bat #c1f12e"],
  ["database", "sql #e38c00"],
  ["symbol-structure", "c h #8f9bb3; cpp #f34b7d"],
  ["ruby", "rb #cc342d"],
  ["cloud", "tf #8c5cd6"],
  ["file-media", "png jpg jpeg gif webp ico #b18bd6; svg #ffb13b"],
  ["file-pdf", "pdf #e8663d"],
  ["file-zip", "zip #8b949e"],
  ["lock", "lock #8b949e"],
  ["output", "log #8b949e"],
  ["file", "txt #8b949e"],
  ["key", "env #e5c07b"],
];

const EXTENSIONS = new Map<string, FileIcon>();
for (const [icon, text] of EXTENSION_GROUPS) {
  for (const group of text.split("; ")) {
    const words = group.split(" ");
    const color = words.pop() ?? "";
    for (const ext of words) EXTENSIONS.set(ext, { icon, color });
  }
}

export const DEFAULT_FILE_ICON: FileIcon = Object.freeze({ icon: "file", color: "#8b949e" });

export function fileIcon(path: string): FileIcon {
  const name = baseName(path).toLowerCase();
  const named = NAMES[name];
  if (named) return named;
  if (name.startsWith(".env")) return NAMES[".env"]!;
  return EXTENSIONS.get(extName(name)) ?? DEFAULT_FILE_ICON;
}

const IMAGES = new Set(["png", "jpg", "jpeg", "gif", "webp", "ico", "bmp", "avif", "svg"]);

const lowerExt = (path: string) => extName(baseName(path)).toLowerCase();

export const isImageFile = (path: string): boolean => IMAGES.has(lowerExt(path));
// svg opens as text.
export const isRasterImage = (path: string): boolean => isImageFile(path) && lowerExt(path) !== "svg";

export function imageMime(path: string): string {
  const ext = lowerExt(path);
  if (ext === "svg") return "image/svg+xml";
  if (ext === "jpg") return "image/jpeg";
  if (ext === "ico") return "image/x-icon";
  return `image/${ext}`;
}

export const imageDataUrl = (path: string, base64: string): string => `data:${imageMime(path)};base64,${base64}`;

// Folders whose contents are ignored as a whole.
const WHOLE_FOLDERS = new Set(["node_modules", "target", "dist", "build", ".next", "coverage", ".turbo", "vendor", "__pycache__"]);

// `relative`: the entry's path relative to its repository, "/"-separated.
export function gitignorePattern(relative: string, isDir: boolean): string {
  const segments = relative.split("/").filter((s) => s !== "");
  const first = segments[0];
  if (segments.length > 1 && first !== undefined && WHOLE_FOLDERS.has(first)) return `${first}/`;
  return isDir ? `${segments.join("/")}/` : segments.join("/");
}

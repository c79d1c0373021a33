// The program's file commands, one wrapper per command row, with exactly that row's keys.
import { jsonStringHead } from "../base/jsonHead";
import { invokeCommand, newChannel } from "./commands";

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
  // One of the folders that walks skip (node_modules, target, …).
  heavy: boolean;
  size: number;
}

export interface FileContent {
  content: string;
  bom: boolean;
  size: number;
  mtime: number;
}

export interface FileStat {
  exists: boolean;
  isDir: boolean;
  size: number;
  mtime: number;
}

interface WireEntry {
  name: string;
  path: string;
  is_dir: boolean;
  heavy: boolean;
  size: number;
}

const dirEntry = (e: WireEntry): DirEntry => ({ name: e.name, path: e.path, isDir: e.is_dir, heavy: e.heavy, size: e.size });

export const fsReadDir = async (dir: string): Promise<DirEntry[]> => (await invokeCommand<WireEntry[]>("fs_read_dir", { dir })).map(dirEntry);

// The same listing in pages, each heard with the folder's entry count as it arrives; answers that count.
export const fsReadDirPages = (dir: string, onPage: (entries: DirEntry[], total: number) => void) =>
  invokeCommand<number>("fs_read_dir_pages", {
    dir,
    onPage: newChannel<{ total: number; entries: WireEntry[] }>((page) => onPage(page.entries.map(dirEntry), page.total)),
  });

// The record's first key, as the program writes it.
const CONTENT_HEAD = '{"content":';

// Rejects with "binary" for a file with a NUL byte near its start. A file long enough to come in pieces has
// the start of its text handed to `onHead` first.
export const fsReadFile = (file: string, onHead?: (text: string) => void) =>
  invokeCommand<FileContent>("fs_read_file", { file }, onHead && ((head) => {
    const text = head.startsWith(CONTENT_HEAD) ? jsonStringHead(head, CONTENT_HEAD.length) : null;
    if (text) onHead(text);
  }));
export const fsReadBase64 = (file: string) => invokeCommand<string>("fs_read_base64", { file });
// Answers the new modification time in milliseconds.
export const fsWriteFile = (file: string, content: string, bom = false) =>
  invokeCommand<number>("fs_write_file", { file, content, bom });

export const fsStat = async (file: string): Promise<FileStat> => {
  const s = await invokeCommand<{ exists: boolean; is_dir: boolean; size: number; mtime: number }>("fs_stat", { file });
  return { exists: s.exists, isDir: s.is_dir, size: s.size, mtime: s.mtime };
};

export const fsCreateFile = (file: string) => invokeCommand<void>("fs_create_file", { file });
export const fsCreateDir = (dir: string) => invokeCommand<void>("fs_create_dir", { dir });
export const fsRename = (from: string, to: string) => invokeCommand<void>("fs_rename", { from, to });
// To the desktop's trash.
export const fsDelete = (paths: string[]) => invokeCommand<void>("fs_delete", { paths });
/** The project's files as "/"-separated paths relative to `root`, byte-sorted. */
export const fsListFiles = (root: string) => invokeCommand<string[]>("fs_list_files", { root });

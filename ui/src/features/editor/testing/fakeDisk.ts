// The program's file commands over a map, and a buffer store on them, for tests of code above the buffers.

import { fsReadFile, fsStat, fsWriteFile } from "../../../bridge/fs";
import type { FakeBridge } from "../../../bridge/testing/fakeBridge";
import { createBufferStore, type BufferDeps } from "../bufferStore";
import { editorExtensions } from "../extensions";

// Text, byte-order mark and modification time per path.
export class Disk {
  files = new Map<string, { content: string; bom: boolean; mtime: number }>();
  clock = 1000;
  // Paths where a folder now stands.
  readonly folders = new Set<string>();
  // Every write fails with this text; `refused` fails writes of single paths.
  failWrites: string | null = null;
  readonly refused = new Map<string, string>();
  put(path: string, content: string, bom = false) {
    this.files.set(path, { content, bom, mtime: ++this.clock });
  }
  install(bridge: FakeBridge) {
    bridge.command("fs_read_file", (a) => {
      const f = this.files.get(String(a?.file));
      if (!f) throw "No such file or directory";
      if (f.content.includes("\0")) throw "binary";
      return { content: f.content, bom: f.bom, size: f.content.length, mtime: f.mtime };
    });
    bridge.command("fs_stat", (a) => {
      if (this.folders.has(String(a?.file))) return { exists: true, is_dir: true, size: 0, mtime: ++this.clock };
      const f = this.files.get(String(a?.file));
      return f ? { exists: true, is_dir: false, size: f.content.length, mtime: f.mtime } : { exists: false, is_dir: false, size: 0, mtime: 0 };
    });
    bridge.command("fs_write_file", (a) => {
      const refused = this.failWrites ?? this.refused.get(String(a?.file));
      if (refused) throw refused;
      this.put(String(a?.file), String(a?.content), a?.bom === true);
      return this.clock;
    });
  }
}

// A buffer store over the bridge's file commands (install a Disk first), without git or timers of its own.
export function testBuffers(over: Partial<BufferDeps> = {}) {
  const errors: Array<[string, string]> = [];
  const timers: Array<[() => void, number]> = [];
  // The questions a save asked; each is answered with `overwrite.answer`.
  const overwrite = { asked: [] as string[], answer: false };
  const buffers = createBufferStore({
    readFile: fsReadFile,
    writeFile: fsWriteFile,
    stat: fsStat,
    showError: (title, detail) => errors.push([title, detail]),
    confirmOverwrite: async (title, message) => {
      overwrite.asked.push(`${title}: ${message}`);
      return overwrite.answer;
    },
    extensions: (_path, indent) => editorExtensions({ indent }),
    languageFor: () => null,
    repoOf: () => null,
    outsideHead: () => false,
    showHead: async () => "",
    blame: async () => [],
    setTimeout: (run, ms) => timers.push([run, ms]),
    ...over,
  });
  const type = (path: string, at: number, text: string) => buffers.dispatchToBuffer(path, { changes: { from: at, insert: text } });
  return { buffers, errors, timers, type, overwrite };
}

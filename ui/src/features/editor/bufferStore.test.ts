import { undo } from "@codemirror/commands";
import { EditorSelection } from "@codemirror/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { relativePath } from "../../base/path";
import { fsReadFile } from "../../bridge/fs";
import { gitBlame, gitShowFile } from "../../bridge/git";
import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { BINARY_FILE, COLOURED_LINE_LIMIT, FLASH_MS } from "./bufferStore";
import { flashField, GIT_GUTTER_LIMIT, gitGutterField, gutterMarks, type LanguageChoice } from "./extensions";
import { Disk, testBuffers } from "./testing/fakeDisk";

let bridge: FakeBridge;
let disk: Disk;
beforeEach(() => {
  bridge = new FakeBridge();
  disk = new Disk();
  disk.install(bridge);
  vi.stubGlobal("window", { __PELLMORANE__: bridge });
});
afterEach(() => vi.unstubAllGlobals());

const setup = testBuffers;

describe("open and save", () => {
  it.each([
    ["CRLF with a byte-order mark", "a\r\nb\r\n", true, "a\nb\n", "a\r\nX\nb\r\n".replaceAll("\r\n", "\n").replaceAll("\n", "\r\n")],
    ["LF without a mark", "a\nb\n", false, "a\nb\n", "a\nX\nb\n"],
    ["mixed line breaks become CRLF", "a\r\nb\n", false, "a\nb\n", "a\r\nX\r\nb\r\n"],
  ])("%s keeps its form on disk", async (_name, content, bom, text, written) => {
    disk.put("/p/f.txt", content, bom);
    const { buffers, type } = setup();
    const b = await buffers.openBuffer("/p/f.txt");
    expect(b.state.doc.toString()).toBe(text);
    type("/p/f.txt", 2, "X\n");
    expect(buffers.isDirty("/p/f.txt")).toBe(true);
    expect(await buffers.saveBuffer("/p/f.txt")).toBe(true);
    expect(disk.files.get("/p/f.txt")).toMatchObject({ content: written, bom });
    expect(buffers.isDirty("/p/f.txt")).toBe(false);
    expect(buffers.store.getState().meta["/p/f.txt"]).toMatchObject({ eol: content.includes("\r\n") ? "\r\n" : "\n", bom, indent: "  ", language: "Texto plano" });
  });

  it("a load takes the read started before it, and a reload reads the disk again", async () => {
    disk.put("/p/a", "early");
    const early = fsReadFile("/p/a");
    disk.put("/p/a", "later");
    const taken: string[] = [];
    const { buffers } = setup({ takeEarlyRead: (path) => (taken.push(path), taken.length === 1 ? early : null) });
    const b = await buffers.openBuffer("/p/a");
    expect(b.state.doc.toString()).toBe("early");
    expect(bridge.calls.filter((c) => c.cmd === "fs_read_file")).toHaveLength(1);
    await buffers.reloadBuffer("/p/a");
    expect(b.state.doc.toString()).toBe("later");
    expect(taken).toEqual(["/p/a"]);
  });

  it("the dirty mark follows the content, not the edit count", async () => {
    disk.put("/p/a", "abc");
    const { buffers, type } = setup();
    await buffers.openBuffer("/p/a");
    type("/p/a", 3, "d");
    expect(buffers.dirtyPaths()).toEqual(["/p/a"]);
    buffers.dispatchToBuffer("/p/a", { changes: { from: 3, to: 4 } });
    expect(buffers.dirtyPaths()).toEqual([]);
  });

  it("a change of the same length is still compared by content", async () => {
    disk.put("/p/a", "abc");
    const { buffers } = setup();
    await buffers.openBuffer("/p/a");
    const steps: Array<[{ from: number; to: number; insert: string }, boolean]> = [
      [{ from: 1, to: 2, insert: "X" }, true],
      [{ from: 1, to: 2, insert: "b" }, false],
      [{ from: 0, to: 3, insert: "abd" }, true],
      [{ from: 2, to: 3, insert: "c" }, false],
    ];
    for (const [change, dirty] of steps) {
      buffers.dispatchToBuffer("/p/a", { changes: change });
      expect(buffers.isDirty("/p/a"), JSON.stringify(change)).toBe(dirty);
    }
  });

  it("colours a file by its language unless a line is past the limit, keeping the language's name", async () => {
    const cases: Array<[string, string, boolean]> = [
      ["/p/short.js", "let a = 1;\n".repeat(3000), true],
      ["/p/at-limit.js", "x".repeat(COLOURED_LINE_LIMIT) + "\nshort\n", true],
      ["/p/long.min.js", "a\n" + "x".repeat(COLOURED_LINE_LIMIT + 1), false],
    ];
    for (const [path, content, coloured] of cases) {
      disk.put(path, content);
      const load = vi.fn(async () => []);
      const { buffers } = setup({ languageFor: () => ({ name: "JavaScript", load }) as unknown as LanguageChoice });
      await buffers.openBuffer(path);
      expect(load.mock.calls.length, path).toBe(coloured ? 1 : 0);
      expect(buffers.store.getState().meta[path]?.language, path).toBe("JavaScript");
    }
  });

  it("reads the committed copy only for a file the gutter can follow", async () => {
    for (const [path, size, read] of [["/p/r/small.txt", 10, true], ["/p/r/at.txt", GIT_GUTTER_LIMIT, true], ["/p/r/big.txt", GIT_GUTTER_LIMIT + 1, false]] as const) {
      disk.put(path, "y".repeat(size));
      const showHead = vi.fn(async () => "y");
      const { buffers } = setup({ repoOf: () => "/p/r", showHead });
      await buffers.openBuffer(path);
      // The refresh runs behind the open: once the small file's base is in, the big one's had its turn too.
      await vi.waitFor(() => expect(showHead.mock.calls.length > 0 || !read).toBe(true));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(showHead.mock.calls.length, path).toBe(read ? 1 : 0);
      expect(buffers.bufferOf(path)?.state.field(gitGutterField).base === null, path).toBe(!read);
    }
  });

  it("shares one read between concurrent opens and makes no buffer of a binary file", async () => {
    disk.put("/p/a", "x");
    disk.put("/p/bin", "PK\0\0");
    const { buffers } = setup();
    const [one, two] = await Promise.all([buffers.openBuffer("/p/a"), buffers.openBuffer("/p/a")]);
    expect(one).toBe(two);
    expect(bridge.calls.filter((c) => c.cmd === "fs_read_file")).toHaveLength(1);
    await expect(buffers.openBuffer("/p/bin")).rejects.toThrow(BINARY_FILE);
    expect(buffers.bufferOf("/p/bin")).toBeNull();
    await expect(buffers.openBuffer("/p/missing")).rejects.toThrow("No such file or directory");
  });

  it("a failed save keeps the text and the mark and says which file", async () => {
    disk.put("/p/src/a.ts", "x");
    const { buffers, errors, type } = setup();
    await buffers.openBuffer("/p/src/a.ts");
    type("/p/src/a.ts", 0, "y");
    disk.failWrites = "Is a directory";
    expect(await buffers.saveBuffer("/p/src/a.ts")).toBe(false);
    expect(errors).toEqual([["No se pudo guardar src/a.ts", "Is a directory"]]);
    expect(buffers.bufferText("/p/src/a.ts")).toBe("yx");
    expect(buffers.isDirty("/p/src/a.ts")).toBe(true);
    disk.failWrites = null;
    expect(await buffers.saveAll()).toBe(1);
  });

  it("a folder standing where the file was is no newer text: the save says the write's error without asking", async () => {
    disk.put("/p/a.txt", "uno");
    const { buffers, errors, overwrite, type } = setup();
    await buffers.openBuffer("/p/a.txt");
    type("/p/a.txt", 0, "y");
    disk.folders.add("/p/a.txt");
    disk.failWrites = "Is a directory";
    expect(await buffers.saveBuffer("/p/a.txt")).toBe(false);
    expect(overwrite.asked).toEqual([]);
    expect(errors).toEqual([["No se pudo guardar p/a.txt", "Is a directory"]]);
    expect(buffers.isDirty("/p/a.txt")).toBe(true);
  });

  it("two files whose names differ in case are two buffers", async () => {
    disk.put("/p/README.md", "upper");
    disk.put("/p/readme.md", "lower");
    const { buffers, type } = setup();
    await buffers.openBuffer("/p/README.md");
    await buffers.openBuffer("/p/readme.md");
    type("/p/README.md", 0, "!");
    await buffers.saveAll();
    expect(disk.files.get("/p/README.md")?.content).toBe("!upper");
    expect(disk.files.get("/p/readme.md")?.content).toBe("lower");
  });
});

describe("changes on disk", () => {
  it("a clean buffer follows with a flash, keeps the cursor and can't undo the reload", async () => {
    disk.put("/p/a", "one\ntwo\nthree\n");
    const { buffers, timers } = setup();
    await buffers.openBuffer("/p/a");
    buffers.dispatchToBuffer("/p/a", { selection: EditorSelection.cursor(10) }); // in "three"
    disk.put("/p/a", "zero\none\ntwo!\nthree\n");
    await buffers.checkDisk("/p/a");
    const b = buffers.bufferOf("/p/a")!;
    expect(b.state.doc.toString()).toBe("zero\none\ntwo!\nthree\n");
    expect(b.state.selection.main.head).toBe(16); // still in "three"
    expect(buffers.isDirty("/p/a")).toBe(false);
    const flashed: number[] = [];
    b.state.field(flashField).between(0, b.state.doc.length, (from) => void flashed.push(b.state.doc.lineAt(from).number));
    expect(flashed).toEqual([1, 3]);
    expect(undo({ state: b.state, dispatch: () => {} })).toBe(false);
    expect(timers.map(([, ms]) => ms)).toEqual([FLASH_MS]);
    timers[0]![0]();
    expect(b.state.field(flashField).size).toBe(0);
  });

  it("a dirty buffer gets the conflict once per change; keep mine, then disk version", async () => {
    disk.put("/p/a", "base\n");
    const { buffers, type } = setup();
    await buffers.openBuffer("/p/a");
    type("/p/a", 0, "mine ");
    disk.put("/p/a", "agent\n");
    await buffers.checkDisk("/p/a");
    expect(buffers.store.getState().conflicts).toEqual({ "/p/a": true });
    await buffers.checkDisk("/p/a"); // same mtime: nothing new
    buffers.keepMine("/p/a");
    expect(buffers.store.getState().conflicts).toEqual({});
    disk.put("/p/a", "agent again\n");
    await buffers.checkDisk("/p/a");
    expect(buffers.store.getState().conflicts).toEqual({ "/p/a": true });
    expect(buffers.bufferText("/p/a")).toBe("mine base\n");
    await buffers.useDiskVersion("/p/a");
    expect(buffers.bufferText("/p/a")).toBe("agent again\n");
    expect(buffers.store.getState()).toMatchObject({ conflicts: {}, dirty: {} });
  });

  it("unsaved text made over an older disk asks before a save overwrites the newer one", async () => {
    disk.put("/p/a", "base\n");
    const { buffers, type, overwrite } = setup();
    await buffers.openBuffer("/p/a");
    type("/p/a", 0, "mine ");
    disk.put("/p/a", "agent\n");
    await buffers.reloadBuffer("/p/a", { flash: true }); // as the review does after its save
    buffers.keepMine("/p/a");
    disk.put("/p/a", "agent twice\n");
    await buffers.reloadBuffer("/p/a");
    expect(await buffers.saveBuffer("/p/a")).toBe(false);
    expect(overwrite.asked).toEqual(["El archivo cambió en disco: p/a cambió en disco desde que lo abriste o guardaste. Si guardás, se pisan esos cambios."]);
    expect(disk.files.get("/p/a")?.content).toBe("agent twice\n");
    expect(buffers.store.getState()).toMatchObject({ conflicts: { "/p/a": true }, dirty: { "/p/a": true } });
    overwrite.answer = true;
    expect(await buffers.saveBuffer("/p/a")).toBe(true);
    expect(disk.files.get("/p/a")?.content).toBe("mine base\n");
    expect(buffers.store.getState()).toMatchObject({ conflicts: {}, dirty: {} });
    type("/p/a", 0, "again ");
    expect(await buffers.saveBuffer("/p/a")).toBe(true); // its own save is no newer disk
    expect(overwrite.asked).toHaveLength(2);
  });

  it("keeping mine answers the question for the disk version seen, not for a later one", async () => {
    disk.put("/p/a", "base\n");
    const { buffers, type, overwrite } = setup();
    await buffers.openBuffer("/p/a");
    type("/p/a", 0, "mine ");
    disk.put("/p/a", "agent\n");
    await buffers.checkDisk("/p/a");
    buffers.keepMine("/p/a");
    expect(await buffers.saveBuffer("/p/a")).toBe(true);
    expect(overwrite.asked).toEqual([]);
    expect(disk.files.get("/p/a")?.content).toBe("mine base\n");
  });

  it("a dirty buffer equal to the new disk text becomes clean without a conflict", async () => {
    disk.put("/p/a", "a");
    const { buffers, type } = setup();
    await buffers.openBuffer("/p/a");
    type("/p/a", 1, "b");
    disk.put("/p/a", "ab");
    await buffers.checkDisk("/p/a");
    expect(buffers.store.getState()).toMatchObject({ conflicts: {}, dirty: {} });
  });

  it("a file deleted on disk keeps its text, shows no conflict, and saving writes it again", async () => {
    disk.put("/p/a", "a");
    const { buffers, type } = setup();
    await buffers.openBuffer("/p/a");
    type("/p/a", 1, "b");
    disk.files.delete("/p/a");
    await buffers.checkDisk("/p/a");
    expect(buffers.store.getState().conflicts).toEqual({});
    expect(await buffers.saveBuffer("/p/a")).toBe(true);
    expect(disk.files.get("/p/a")?.content).toBe("ab");
  });

  it("rename and drop move and clear the marks", async () => {
    disk.put("/p/a", "a");
    const { buffers, type } = setup();
    await buffers.openBuffer("/p/a");
    type("/p/a", 0, "x");
    buffers.renameBuffer("/p/a", "/p/b");
    expect(buffers.store.getState().dirty).toEqual({ "/p/b": true });
    expect(buffers.bufferOf("/p/b")?.path).toBe("/p/b");
    buffers.dropBuffer("/p/b");
    expect(buffers.store.getState()).toMatchObject({ dirty: {}, meta: {} });
  });
});

describe("git base", () => {
  it.each([
    ["tracked: the HEAD text with CRLF read as LF", false, false, true],
    ["untracked or new in the index: no base, git not asked", true, false, false],
    ["gone from the disk under its buffer: no base, git not asked", false, true, false],
  ])("%s", async (_name, outside, gone, active) => {
    disk.put("/r/a", "one\nTWO\n");
    const showHead = vi.fn(async () => "one\r\ntwo\r\n");
    const blame = vi.fn(async () => []);
    const { buffers } = setup({ repoOf: () => "/r", outsideHead: () => outside, showHead, blame });
    await buffers.openBuffer("/r/a");
    await buffers.refreshGitInfo("/r/a");
    showHead.mockClear();
    blame.mockClear();
    if (gone) disk.files.delete("/r/a");
    await buffers.refreshGitInfo("/r/a");
    const gutter = buffers.bufferOf("/r/a")!.state.field(gitGutterField);
    expect(gutter.active).toBe(active);
    expect(gutter.chunks.length).toBe(active ? 1 : 0);
    expect(showHead.mock.calls.length + blame.mock.calls.length).toBe(active ? 2 : 0);
  });

  // The program's read drops the mark and says so; git's copy keeps it.
  describe("a file with a byte-order mark", () => {
    const committed = "\uFEFFuno\r\ndos\r\n";
    const overBridge = () => {
      const blamed: Array<string | undefined> = [];
      disk.put("/r/m.txt", "uno\r\ndos\r\n", true);
      bridge.command("git_show_file", (a) => {
        expect(a).toEqual({ worktree: "/r", rev: "HEAD", file: "m.txt" });
        return committed;
      });
      bridge.command("git_blame", (a) => {
        blamed.push(a?.contents as string | undefined);
        return [];
      });
      const store = setup({
        repoOf: () => "/r",
        showHead: (repo, path) => gitShowFile(repo, "HEAD", relativePath(repo, path)),
        blame: (repo, path, contents) => gitBlame(repo, relativePath(repo, path), contents),
      });
      return { ...store, blamed };
    };

    it("shows no change in the gutter until the text changes", async () => {
      const { buffers, type } = overBridge();
      await buffers.openBuffer("/r/m.txt");
      await buffers.refreshGitInfo("/r/m.txt");
      const gutter = () => buffers.bufferOf("/r/m.txt")!.state.field(gitGutterField);
      expect(gutter()).toMatchObject({ active: true, chunks: [] });
      type("/r/m.txt", "uno\ndos\n".length, "tres\n");
      expect(gutterMarks(gutter().chunks, buffers.bufferOf("/r/m.txt")!.state.doc)).toEqual([[3, "added"]]);
    });

    it("blames unsaved text in the file's own form", async () => {
      const { buffers, type, blamed } = overBridge();
      await buffers.openBuffer("/r/m.txt");
      type("/r/m.txt", "uno\ndos\n".length, "tres\n");
      await buffers.refreshGitInfo("/r/m.txt");
      expect(blamed.at(-1)).toBe("\uFEFFuno\r\ndos\r\ntres\r\n");
    });
  });
});

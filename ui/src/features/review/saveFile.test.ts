import { createTwoFilesPatch } from "diff";
import { afterEach, describe, expect, it, vi } from "vitest";

import { rebuildFileState, type ReviewFile } from "../../base/review";
import { fsReadFile, fsStat, fsWriteFile } from "../../bridge/fs";
import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { Disk, testBuffers } from "../editor/testing/fakeDisk";
import { saveReviewFile, type SaveDeps } from "./saveFile";

// A disk of one folder: each write moves the file's time on, as the program's write answers it.
function world(files: Record<string, { content: string; bom: boolean; mtime: number }>, answers: boolean[] = [], failWrite = false) {
  const log: string[] = [];
  let clock = 100;
  const deps: SaveDeps = {
    stat: async (abs) => (files[abs] ? { exists: true, isDir: false, size: files[abs].content.length, mtime: files[abs].mtime } : { exists: false, isDir: false, size: 0, mtime: 0 }),
    writeFile: async (abs, content, bom) => {
      if (failWrite) throw "Permiso denegado";
      files[abs] = { content, bom, mtime: ++clock };
      return clock;
    },
    deleteFiles: async (paths) => {
      for (const p of paths) delete files[p];
      log.push(`trash ${paths.join()}`);
    },
    confirm: async (title) => {
      log.push(`ask ${title}`);
      return answers.shift() ?? false;
    },
    reloadBuffer: async (abs) => void log.push(`reload ${abs}`),
    success: (title) => log.push(`ok ${title}`),
    failure: (title, detail) => log.push(`error ${title}: ${detail}`),
    errorText: String,
  };
  return { deps, log, files };
}

const file = (rel: string, firstStatus: ReviewFile["firstStatus"] = "modified"): ReviewFile =>
  ({ rel, abs: `/p/${rel}`, patches: [], firstStatus, lastStatus: "modified", additions: 1, deletions: 0 });

describe("saveReviewFile", () => {
  it.each([
    {
      name: "a created file rejected whole goes to the trash once confirmed",
      target: file("a.ts", "added"), state: { before: "", eol: "\n" as const, bom: false, mtime: 5 }, text: "", answers: [true],
      outcome: { kind: "deleted" }, log: ["ask Eliminar archivo", "trash /p/a.ts"], disk: undefined,
    },
    {
      name: "refusing the deletion does nothing",
      target: file("a.ts", "added"), state: { before: "", eol: "\n" as const, bom: false, mtime: 5 }, text: "", answers: [false],
      outcome: { kind: "kept" }, log: ["ask Eliminar archivo"], disk: { content: "x\n", bom: false, mtime: 5 },
    },
    {
      name: "a CRLF file with its mark is written back so",
      target: file("b.txt"), state: { before: "a\n", eol: "\r\n" as const, bom: true, mtime: 5 }, text: "a\nb\n", answers: [],
      outcome: { kind: "saved", mtime: 101 }, log: ["reload /p/b.txt", "ok Guardado b.txt"], disk: { content: "a\r\nb\r\n", bom: true, mtime: 101 },
    },
    {
      name: "a file changed on disk since, kept when the user refuses",
      target: file("b.txt"), state: { before: "a\n", eol: "\n" as const, bom: false, mtime: 4 }, text: "mine\n", answers: [false],
      outcome: { kind: "stale" }, log: ["ask El archivo cambió en disco"], disk: { content: "x\n", bom: false, mtime: 5 },
    },
    {
      name: "a file changed on disk since, overwritten when the user insists",
      target: file("b.txt"), state: { before: "a\n", eol: "\n" as const, bom: false, mtime: 4 }, text: "mine\n", answers: [true],
      outcome: { kind: "saved", mtime: 101 }, log: ["ask El archivo cambió en disco", "reload /p/b.txt", "ok Guardado b.txt"], disk: { content: "mine\n", bom: false, mtime: 101 },
    },
    {
      name: "a file deleted after the agent is written back without asking",
      target: file("gone.txt"), state: { before: "a\n", eol: "\n" as const, bom: false, mtime: null }, text: "a\n", answers: [],
      outcome: { kind: "saved", mtime: 101 }, log: ["reload /p/gone.txt", "ok Guardado gone.txt"], disk: { content: "a\n", bom: false, mtime: 101 },
    },
  ])("$name", async ({ target, state, text, answers, outcome, log, disk }) => {
    const w = world({ "/p/a.ts": { content: "x\n", bom: false, mtime: 5 }, "/p/b.txt": { content: "x\n", bom: false, mtime: 5 } }, answers);
    expect(await saveReviewFile(w.deps, target, state, text)).toEqual(outcome);
    expect(w.log).toEqual(log);
    expect(w.files[target.abs]).toEqual(disk);
  });

  it("reports a failed write and leaves the file", async () => {
    const w = world({ "/p/b.txt": { content: "x\n", bom: false, mtime: 5 } }, [], true);
    expect(await saveReviewFile(w.deps, file("b.txt"), { before: "", eol: "\n", bom: false, mtime: 5 }, "y\n")).toEqual({ kind: "failed" });
    expect(w.log).toEqual(["error No se pudo guardar: Permiso denegado"]);
    expect(w.files["/p/b.txt"]!.content).toBe("x\n");
  });
});

describe("the review of a file with an unsaved edit made before the agent's", () => {
  afterEach(() => vi.unstubAllGlobals());
  const LINES = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`);
  const text = (lines: readonly string[]) => `${lines.join("\n")}\n`;
  const put = (lines: readonly string[], index: number, value: string) => lines.map((l, i) => (i === index ? value : l));
  const crlf = (t: string) => t.replaceAll("\n", "\r\n");
  const patchOf = (a: string, b: string) => createTwoFilesPatch("b.txt", "b.txt", a, b, "", "", { context: Number.MAX_SAFE_INTEGER });

  it("shows the agent's blocks, saves one rejected with BOM and CRLF kept, and leaves the edit in its tab", async () => {
    const bridge = new FakeBridge();
    const disk = new Disk();
    disk.install(bridge);
    vi.stubGlobal("window", { __PELLMORANE__: bridge });
    const v0 = LINES;
    const v1 = put(v0, 0, "first by agent");
    const v2 = put(v1, 30, "later by agent");
    disk.put("/p/b.txt", crlf(text(v0)), true);
    const { buffers, type, overwrite } = testBuffers();
    await buffers.openBuffer("/p/b.txt");
    type("/p/b.txt", buffers.bufferText("/p/b.txt")!.indexOf("line 20"), "mine ");
    for (const version of [v1, v2]) {
      disk.put("/p/b.txt", crlf(text(version)), true);
      await buffers.checkDisk("/p/b.txt");
    }
    const file: ReviewFile = { rel: "b.txt", abs: "/p/b.txt", patches: [patchOf(crlf(text(v0)), crlf(text(v1))), patchOf(crlf(text(v1)), crlf(text(v2)))],
      firstStatus: "modified", lastStatus: "modified", additions: 2, deletions: 2 };

    const state = await rebuildFileState(file, { readFile: fsReadFile });
    expect(state).toMatchObject({ before: text(v0), after: text(v2), exact: true, eol: "\r\n", bom: true });

    const log: string[] = [];
    const deps: SaveDeps = {
      stat: fsStat, writeFile: fsWriteFile, deleteFiles: async () => {},
      confirm: async (title) => (log.push(`ask ${title}`), false),
      reloadBuffer: (abs) => buffers.reloadBuffer(abs, { flash: true }),
      success: (title) => log.push(`ok ${title}`), failure: (title, detail) => log.push(`error ${title}: ${detail}`), errorText: String,
    };
    // The first block rejected, the second left as the agent wrote it.
    const kept = text(put(v0, 30, "later by agent"));
    expect(await saveReviewFile(deps, file, state!, kept)).toMatchObject({ kind: "saved" });
    expect(log).toEqual(["ok Guardado b.txt"]);
    expect(disk.files.get("/p/b.txt")).toMatchObject({ content: crlf(kept), bom: true });

    const mine = text(put(v0, 19, "mine line 20"));
    expect(buffers.bufferText("/p/b.txt")).toBe(mine);
    expect(buffers.store.getState()).toMatchObject({ dirty: { "/p/b.txt": true }, conflicts: { "/p/b.txt": true } });
    // Ctrl+S in the tab asks before it puts the text from before the agent back.
    expect(await buffers.saveBuffer("/p/b.txt")).toBe(false);
    expect(overwrite.asked).toHaveLength(1);
    expect(disk.files.get("/p/b.txt")?.content).toBe(crlf(kept));
  });
});

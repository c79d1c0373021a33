import { describe, expect, it } from "vitest";

import type { ReviewFile } from "../../base/review";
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

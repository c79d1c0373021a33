import { describe, expect, it } from "vitest";

import type { ReviewFile } from "../../base/review";
import type { StatusEntry } from "../../bridge/git";
import { committedFiles, type CommittedDeps } from "./committed";

const file = (abs: string): ReviewFile => ({ rel: abs.slice(3), abs, patches: [], firstStatus: "modified", lastStatus: "modified", additions: 1, deletions: 1 });
const entry = (path: string, x = " ", y = "M"): StatusEntry => ({ x, y, path, orig: null });

interface World {
  disk: Record<string, { content: string; bom: boolean }>;
  head: Record<string, string>;
  entries?: StatusEntry[];
  truncated?: boolean;
  statusFails?: boolean;
  /** Named by an earlier commit, not by HEAD. */
  deletedFromHead?: Record<string, true>;
}

function deps(w: World, asked: string[] = []): CommittedDeps {
  return {
    repoOf: (abs) => (abs.startsWith("/r/") ? "/r" : null),
    status: async () => {
      if (w.statusFails) throw new Error("git falló");
      return { entries: w.entries ?? [], truncated: w.truncated ?? false };
    },
    readFile: async (abs) => {
      const found = w.disk[abs];
      if (!found) throw new Error("no existe");
      return found;
    },
    inHistory: async (_repo, rel) => rel in w.head || rel in (w.deletedFromHead ?? {}),
    showHead: async (_repo, rel) => {
      asked.push(rel);
      const found = w.head[rel];
      if (found === undefined) throw new Error("HEAD no lo tiene");
      return found;
    },
  };
}

describe("committedFiles", () => {
  const same = { disk: { "/r/a.txt": { content: "uno\r\n", bom: true } }, head: { "a.txt": "\uFEFFuno\r\n" } };
  const inFolder = { disk: { "/r/new/a.txt": { content: "x", bom: false } }, head: { "new/a.txt": "x" } };
  const cases: Array<[string, string, World, string[]]> = [
    ["disk text, mark and line breaks as HEAD holds them", "/r/a.txt", same, ["/r/a.txt"]],
    ["a line break of its own", "/r/a.txt", { ...same, head: { "a.txt": "\uFEFFuno\n" } }, []],
    ["a mark HEAD lacks", "/r/a.txt", { ...same, head: { "a.txt": "uno\r\n" } }, []],
    ["named by the status, whatever HEAD holds", "/r/a.txt", { ...same, entries: [entry("a.txt")] }, []],
    ["inside an untracked folder the status lists", "/r/new/a.txt", { ...inFolder, entries: [entry("new/", "?", "?")] }, []],
    ["beside that folder", "/r/new/a.txt", { ...inFolder, entries: [entry("ne/", "?", "?"), entry("new.txt")] }, ["/r/new/a.txt"]],
    ["a status cut short", "/r/a.txt", { ...same, truncated: true }, []],
    ["a status that fails", "/r/a.txt", { ...same, statusFails: true }, []],
    ["gone from the disk", "/r/a.txt", { disk: {}, head: same.head }, []],
    ["never in HEAD (ignored)", "/r/a.txt", { disk: same.disk, head: {} }, []],
    ["gone from HEAD", "/r/a.txt", { disk: same.disk, head: {}, deletedFromHead: { "a.txt": true } }, []],
  ];
  for (const [name, abs, world, expected] of cases) {
    it(name, async () => {
      expect([...(await committedFiles([file(abs), file("/o/b.txt")], deps(world)))]).toEqual(expected);
    });
  }

  it("reads HEAD only for files the status does not name and git's history knows, and nothing outside a repository", async () => {
    const asked: string[] = [];
    const world: World = {
      disk: { "/r/a.txt": { content: "a", bom: false }, "/r/b.txt": { content: "b", bom: false }, "/o/c.txt": { content: "c", bom: false } },
      head: { "a.txt": "a", "b.txt": "b" },
      entries: [entry("b.txt")],
    };
    world.disk["/r/ignored.txt"] = { content: "i", bom: false };
    const done = await committedFiles([file("/r/a.txt"), file("/r/b.txt"), file("/o/c.txt"), file("/r/ignored.txt")], deps(world, asked));
    expect([...done]).toEqual(["/r/a.txt"]);
    expect(asked).toEqual(["a.txt"]);
  });
});

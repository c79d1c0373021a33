import { describe, expect, it } from "vitest";

import * as linux from "./path";
import { LINUX_PATH_RULES, WINDOWS_PATH_RULES, makePathHelpers, pathRules, type PathHelpers } from "./path";

type Call = { name: string; run: (h: PathHelpers) => unknown; expected: unknown };

function runTable(helpers: PathHelpers, cases: Call[]) {
  for (const c of cases) expect(c.run(helpers), c.name).toEqual(c.expected);
}

describe("Linux rules", () => {
  it("are the rules of the build and what the module exports", () => {
    expect(pathRules).toEqual(LINUX_PATH_RULES);
    expect(linux.pathKey("/p/A")).toBe(makePathHelpers(LINUX_PATH_RULES).pathKey("/p/A"));
  });

  it("answer the table of cases", () => {
    runTable(linux, [
      { name: "trailing slash dropped", run: (h) => h.normalizePath("/home/u/p/"), expected: "/home/u/p" },
      { name: "doubled slashes collapsed", run: (h) => h.normalizePath("/home//u///p"), expected: "/home/u/p" },
      { name: "leading pair collapsed", run: (h) => h.normalizePath("//srv/x"), expected: "/srv/x" },
      { name: "root kept", run: (h) => h.normalizePath("/"), expected: "/" },
      { name: "root written twice", run: (h) => h.normalizePath("//"), expected: "/" },
      { name: "backslash kept", run: (h) => h.normalizePath("/p/a\\b\\"), expected: "/p/a\\b\\" },
      { name: "file URL decoded", run: (h) => h.normalizePath("file:///home/u/Mi%20Carpeta/100%25.txt"), expected: "/home/u/Mi Carpeta/100%.txt" },
      { name: "stray percent kept", run: (h) => h.normalizePath("file:///tmp/50%off"), expected: "/tmp/50%off" },
      { name: "case kept in the key", run: (h) => h.pathKey("/p/README.md") === h.pathKey("/p/readme.md"), expected: false },
      { name: "key of a trailing slash", run: (h) => h.pathKey("/p/src/"), expected: "/p/src" },
      { name: "samePath across forms", run: (h) => h.samePath("/p//src/", "file:///p/src"), expected: true },
      { name: "samePath is case-sensitive", run: (h) => h.samePath("/p/App", "/p/app"), expected: false },
      { name: "inside by whole names", run: (h) => h.isInside("/p/app", "/p/app/x.ts"), expected: true },
      { name: "a text prefix is not inside", run: (h) => h.isInside("/p/app", "/p/app2/x.ts"), expected: false },
      { name: "inside is case-sensitive", run: (h) => h.isInside("/p/App", "/p/app/x.ts"), expected: false },
      { name: "the folder itself is inside", run: (h) => h.isInside("/p/app/", "/p/app"), expected: true },
      { name: "everything is inside the root", run: (h) => h.isInside("/", "/etc/hosts"), expected: true },
      { name: "join", run: (h) => h.joinPath("/p", "src", "", "/a.ts"), expected: "/p/src/a.ts" },
      { name: "join onto the root", run: (h) => h.joinPath("/", "etc"), expected: "/etc" },
      { name: "backslash part is one name", run: (h) => h.joinPath("/p", "..\\x"), expected: "/p/..\\x" },
      { name: "backslash part stays inside", run: (h) => h.isInside("/p", h.joinPath("/p", "..\\..\\x")), expected: true },
      { name: "absolute", run: (h) => h.isAbsolutePath("/x"), expected: true },
      { name: "relative", run: (h) => h.isAbsolutePath("x/y"), expected: false },
      { name: "drive form is relative on Linux", run: (h) => h.isAbsolutePath("C:/x"), expected: false },
      { name: "UNC form is relative on Linux", run: (h) => h.isAbsolutePath("\\\\srv\\x"), expected: false },
      { name: "file URL is absolute", run: (h) => h.isAbsolutePath("file:///x"), expected: true },
      { name: "resolve relative", run: (h) => h.resolvePath("/p", "src/a.ts"), expected: "/p/src/a.ts" },
      { name: "resolve absolute", run: (h) => h.resolvePath("/p", "/etc//hosts/"), expected: "/etc/hosts" },
      { name: "resolve backslash name", run: (h) => h.resolvePath("/p", "\\etc"), expected: "/p/\\etc" },
      { name: "relative of the root", run: (h) => h.relativePath("/p/", "/p"), expected: "" },
      { name: "relative below", run: (h) => h.relativePath("/p", "/p/Src/A.ts"), expected: "Src/A.ts" },
      { name: "relative of another case", run: (h) => h.relativePath("/p", "/P/a.ts"), expected: "/P/a.ts" },
      { name: "relative outside", run: (h) => h.relativePath("/p", "/q/a.ts"), expected: "/q/a.ts" },
      { name: "relative below the file system root", run: (h) => h.relativePath("/", "/a/b.ts"), expected: "a/b.ts" },
      { name: "baseName", run: (h) => h.baseName("/p/src/a.ts"), expected: "a.ts" },
      { name: "baseName of a bare name", run: (h) => h.baseName("a.ts"), expected: "a.ts" },
      { name: "baseName with backslash", run: (h) => h.baseName("/p/a\\b.ts"), expected: "a\\b.ts" },
      { name: "dirName", run: (h) => h.dirName("/p/src/a.ts/"), expected: "/p/src" },
      { name: "dirName below the root", run: (h) => h.dirName("/a.txt"), expected: "/" },
      { name: "dirName of the root", run: (h) => h.dirName("/"), expected: "/" },
      { name: "dirName of a bare name", run: (h) => h.dirName("a.txt"), expected: "a.txt" },
      { name: "extName lower-cased", run: (h) => h.extName("/p/A.TS"), expected: "ts" },
      { name: "extName of a dot file", run: (h) => h.extName("/p/.env"), expected: "" },
      { name: "extName without a dot", run: (h) => h.extName("/p/Makefile"), expected: "" },
      { name: "extName ignores folder dots", run: (h) => h.extName("/my.app/Makefile"), expected: "" },
      { name: "extName of a double extension", run: (h) => h.extName("/p/a.tar.gz"), expected: "gz" },
      { name: "fileUrl", run: (h) => h.fileUrl("/home/u/a.ts"), expected: "file:///home/u/a.ts" },
      { name: "fileUrl encodes", run: (h) => h.fileUrl("/home/u/mi carpeta/a#1%.ts"), expected: "file:///home/u/mi%20carpeta/a%231%25.ts" },
      { name: "ancestors", run: (h) => h.ancestorsBetween("/p", "/p/a/b/c.ts"), expected: ["/p/a", "/p/a/b"] },
      { name: "ancestors of a direct child", run: (h) => h.ancestorsBetween("/p", "/p/c.ts"), expected: [] },
      { name: "ancestors of the root", run: (h) => h.ancestorsBetween("/p", "/p/"), expected: [] },
      { name: "ancestors outside", run: (h) => h.ancestorsBetween("/p", "/q/a/b.ts"), expected: [] },
      { name: "ancestors below the file system root", run: (h) => h.ancestorsBetween("/", "/a/b/c"), expected: ["/a", "/a/b"] },
      { name: "projectLabel", run: (h) => h.projectLabel("/home/u/Proyecto/"), expected: "Proyecto" },
      { name: "projectLabel of none", run: (h) => h.projectLabel(null), expected: "sin proyecto" },
      { name: "projectLabel of the root", run: (h) => h.projectLabel("/"), expected: "/" },
    ]);
  });

  it("resolve dot segments by name, so nothing climbs out of a folder", () => {
    runTable(linux, [
      { name: "parent segments", run: (h) => h.normalizePath("/p/a/../../etc"), expected: "/etc" },
      { name: "climbed out is not inside", run: (h) => h.isInside("/p", "/p/a/../../etc"), expected: false },
      { name: "climbed out is not inside, one step", run: (h) => h.isInside("/p", "/p/../etc/x"), expected: false },
      { name: "climbed out shows whole", run: (h) => h.relativePath("/p", "/p/../etc/x"), expected: "/etc/x" },
      { name: "climbed back in is inside", run: (h) => h.relativePath("/p", "/p/a/../b/./c.ts"), expected: "b/c.ts" },
      { name: "current segments", run: (h) => h.normalizePath("/p/./a/."), expected: "/p/a" },
      { name: "the root stays the root", run: (h) => h.normalizePath("/../../x"), expected: "/x" },
      { name: "the root's parent is the root", run: (h) => h.normalizePath("/.."), expected: "/" },
      { name: "back to the folder itself", run: (h) => h.normalizePath("/p/a/.."), expected: "/p" },
      { name: "key agrees", run: (h) => h.pathKey("/p/src/../README.md") === h.pathKey("/p/README.md"), expected: true },
      { name: "relative keeps what it cannot resolve", run: (h) => h.normalizePath("../a/./b/../c"), expected: "../a/c" },
      { name: "relative that cancels out", run: (h) => h.normalizePath("a/.."), expected: "." },
      { name: "dots inside names are names", run: (h) => h.normalizePath("/p/..a/b../.../c"), expected: "/p/..a/b../.../c" },
      { name: "join that climbs", run: (h) => h.joinPath("/p", "../etc/passwd"), expected: "/etc/passwd" },
      { name: "resolve that climbs is outside", run: (h) => h.isInside("/p", h.resolvePath("/p", "a/../../q")), expected: false },
      { name: "file URL with parents", run: (h) => h.normalizePath("file:///p/a/%2E%2E/b"), expected: "/p/b" },
      { name: "ancestors after parents", run: (h) => h.ancestorsBetween("/p", "/p/x/../a/b/c.ts"), expected: ["/p/a", "/p/a/b"] },
      { name: "ancestors of a path that climbed out", run: (h) => h.ancestorsBetween("/p", "/p/../q/a/b.ts"), expected: [] },
    ]);
  });

  it("fileUrl reads back to the same path", () => {
    const paths = ["/home/u/a.ts", "/home/u/mi carpeta/b c.ts", "/tmp/100%/x%25y", "/p/#1/a#b", "/home/u/año/ñandú.md", "/p/a\\b", "/p/?q=1&r"];
    for (const p of paths) expect(linux.normalizePath(linux.fileUrl(p)), p).toBe(p);
  });
});

describe("Windows rules (expressible, never active)", () => {
  const win = makePathHelpers(WINDOWS_PATH_RULES);
  it("answer the table of cases", () => {
    runTable(win, [
      { name: "separators and drive letter", run: (h) => h.normalizePath("c:\\Proj\\src\\"), expected: "C:/Proj/src" },
      { name: "key ignores case", run: (h) => h.pathKey("c:\\Proj\\src\\") === h.pathKey("C:/proj/src"), expected: true },
      { name: "drive root kept", run: (h) => h.normalizePath("C:/"), expected: "C:/" },
      { name: "UNC pair kept", run: (h) => h.normalizePath("\\\\srv\\share\\"), expected: "//srv/share" },
      { name: "file URL with drive", run: (h) => h.normalizePath("file:///c%3A/a%20b"), expected: "C:/a b" },
      { name: "parent on the drive root", run: (h) => h.dirName("C:/a.txt"), expected: "C:/" },
      { name: "relative of the same folder", run: (h) => h.relativePath("C:/p", "C:/P"), expected: "" },
      { name: "relative on another drive", run: (h) => h.relativePath("C:/p", "D:/x"), expected: "D:/x" },
      { name: "inside the drive root", run: (h) => h.isInside("C:/", "C:/a/b.ts"), expected: true },
      { name: "relative below the drive root", run: (h) => h.relativePath("C:/", "C:/a/b.ts"), expected: "a/b.ts" },
      { name: "join converts backslashes", run: (h) => h.joinPath("C:/p", "a\\b"), expected: "C:/p/a/b" },
      { name: "drive is absolute", run: (h) => h.isAbsolutePath("C:\\x"), expected: true },
      { name: "UNC is absolute", run: (h) => h.isAbsolutePath("\\\\srv\\x"), expected: true },
      { name: "fileUrl keeps the drive colon", run: (h) => h.fileUrl("C:/a b/c.ts"), expected: "file:///C:/a%20b/c.ts" },
      { name: "ancestors", run: (h) => h.ancestorsBetween("C:/p", "c:/P/a/b/c.ts"), expected: ["C:/p/a", "C:/p/a/b"] },
      { name: "parents stop at the drive root", run: (h) => h.normalizePath("c:\\p\\..\\..\\x"), expected: "C:/x" },
      { name: "drive root's parent", run: (h) => h.normalizePath("C:/.."), expected: "C:/" },
      { name: "parents stop at the share", run: (h) => h.normalizePath("\\\\srv\\share\\..\\..\\x"), expected: "//srv/share/x" },
      { name: "climbed out is not inside", run: (h) => h.isInside("C:/p", "C:/p/../etc"), expected: false },
    ]);
  });
});

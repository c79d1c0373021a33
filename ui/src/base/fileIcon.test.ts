import { describe, expect, it } from "vitest";

import { fileIcon, gitignorePattern, imageDataUrl, imageMime, isImageFile, isRasterImage } from "./fileIcon";

describe("fileIcon", () => {
  it.each([
    ["/p/package.json", "json", "#cbcb41"],
    ["/p/README.md", "book", "#519aba"],
    ["/p/Dockerfile", "vm", "#2496ed"],
    ["/p/.env", "key", "#e5c07b"],
    ["/p/.env.local", "key", "#e5c07b"],
    ["/p/.gitignore", "git-commit", "#f14e32"],
    ["/p/AGENTS.md", "hubot", "#a78bfa"],
    ["/p/src/App.TSX", "symbol-class", "#3b8eea"],
    ["/p/x.cjs", "symbol-namespace", "#e8d44d"],
    ["/p/x.cpp", "symbol-structure", "#f34b7d"],
    ["/p/x.h", "symbol-structure", "#8f9bb3"],
    ["/p/logo.svg", "file-media", "#ffb13b"],
    ["/p/a.yaml", "list-tree", "#e0525b"],
    ["/p/prod.env", "key", "#e5c07b"],
    ["/p/Makefile", "file", "#8b949e"],
    ["/p/archive.tar.gz", "file", "#8b949e"],
  ])("%s", (path, icon, color) => {
    expect(fileIcon(path)).toEqual({ icon, color });
  });
});

describe("pictures", () => {
  it.each([
    ["a.png", true, true, "image/png"],
    ["a.JPG", true, true, "image/jpeg"],
    ["a.jpeg", true, true, "image/jpeg"],
    ["favicon.ico", true, true, "image/x-icon"],
    ["a.avif", true, true, "image/avif"],
    ["a.svg", true, false, "image/svg+xml"],
    ["a.txt", false, false, null],
    [".png", false, false, null],
  ])("%s", (name, image, raster, mime) => {
    expect(isImageFile(`/p/${name}`)).toBe(image);
    expect(isRasterImage(`/p/${name}`)).toBe(raster);
    if (mime) expect(imageMime(`/p/${name}`)).toBe(mime);
  });

  it("builds the data URL", () => {
    expect(imageDataUrl("/p/a.gif", "R0lG")).toBe("data:image/gif;base64,R0lG");
  });
});

describe("gitignorePattern", () => {
  it.each([
    ["node_modules/lodash/index.js", false, "node_modules/"],
    ["node_modules", true, "node_modules/"],
    ["src/main.rs", false, "src/main.rs"],
    ["src", true, "src/"],
    ["dist/assets", true, "dist/"],
    ["dist", false, "dist"],
    ["app/node_modules/x.js", false, "app/node_modules/x.js"],
    ["__pycache__/m.pyc", false, "__pycache__/"],
  ])("%s (folder %s)", (relative, isDir, pattern) => {
    expect(gitignorePattern(relative, isDir)).toBe(pattern);
  });
});

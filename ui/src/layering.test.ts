/// <reference types="node" />
// The page's layers point one way (base <- bridge <- features <- app), a feature reaches another only through
// its index.ts, and the phone app never pulls in the desktop's bridge or frame.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = dirname(fileURLToPath(import.meta.url));

export interface SourceFile {
  /** Relative to src/, with "/". */
  path: string;
  text: string;
}

const IMPORT = /(?:^|\n)\s*(?:import|export)\s(type\s)?[^'"`;]*?from\s*["']([^"']+)["']|(?:^|[^.\w])import\(\s*["']([^"']+)["']\s*\)|(?:^|\n)\s*import\s*["']([^"']+)["']/g;

// Tests, their helpers and the check pages that only the test programs load.
function isTest(path: string): boolean {
  return /\.test\.tsx?$/.test(path) || path.split("/").some((part) => part === "testing" || part.endsWith("Check"));
}

const ALLOWED: Record<string, ReadonlyArray<string>> = {
  base: ["base"],
  bridge: ["base", "bridge"],
  features: ["base", "bridge", "features"],
  app: ["base", "bridge", "features", "app"],
  pwa: ["base", "features", "pwa"],
};
// The phone app shares the page's pure helpers (it is no feature, so no door applies), and the program's
// record types; never the desktop's bridge or frame at run time.
const TYPES_ONLY: Record<string, ReadonlyArray<string>> = { pwa: ["bridge"] };

function layerOf(path: string): { layer: string; feature?: string } {
  const parts = path.split("/");
  const first = parts[0] ?? "";
  if (first === "features") return { layer: "features", feature: parts[1] };
  return { layer: parts.length > 1 || first in ALLOWED ? first : "root" };
}

/** Every import of product code that goes up a layer, or into another feature past its index. */
export function layeringFaults(files: ReadonlyArray<SourceFile>): string[] {
  const faults: string[] = [];
  for (const file of files) {
    if (isTest(file.path)) continue;
    const from = layerOf(file.path);
    const allowed = ALLOWED[from.layer];
    if (!allowed) continue;
    for (const match of file.text.matchAll(IMPORT)) {
      const typesOnly = match[1] !== undefined;
      const specifier = match[2] ?? match[3] ?? match[4];
      if (!specifier?.startsWith(".")) continue;
      const target = relative(SRC, resolve(SRC, dirname(file.path), specifier)).split("\\").join("/");
      const to = layerOf(target);
      if (typesOnly && TYPES_ONLY[from.layer]?.includes(to.layer)) continue;
      if (!allowed.includes(to.layer)) {
        faults.push(`${file.path}: imports ${specifier}, a layer above it (${to.layer})`);
        continue;
      }
      if (from.layer !== "pwa" && to.layer === "features" && to.feature !== from.feature) {
        const rest = target.split("/").slice(2).join("/");
        if (rest !== "" && rest !== "index" && rest !== "index.ts") {
          faults.push(`${file.path}: imports ${specifier}, past the index.ts of features/${to.feature}`);
        }
      }
    }
  }
  return faults;
}

function sourceFiles(folder: string): SourceFile[] {
  const out: SourceFile[] = [];
  for (const name of readdirSync(folder)) {
    const full = join(folder, name);
    if (statSync(full).isDirectory()) out.push(...sourceFiles(full));
    else if (/\.tsx?$/.test(name)) out.push({ path: relative(SRC, full).split("\\").join("/"), text: readFileSync(full, "utf8") });
  }
  return out;
}

describe("layering", () => {
  it("finds an upward import and one past a feature's door", () => {
    const planted: SourceFile[] = [
      { path: "base/format.ts", text: 'import { x } from "../bridge/commands";\n' },
      { path: "features/chat/Panel.tsx", text: 'import { Logo } from "../../app/workbench/Logo";\nimport { y } from "../editor/bufferStore";\n' },
      { path: "features/chat/ok.ts", text: 'import { z } from "../editor";\nimport { w } from "./local";\nimport { v } from "../../base/format";\n' },
      { path: "pwa/App.tsx", text: 'const Lazy = import("../bridge/terminal");\nimport type { Status } from "../bridge/desktop";\n' },
      { path: "features/chat/Panel.test.tsx", text: 'import { y } from "../editor/bufferStore";\n' },
    ];
    expect(layeringFaults(planted)).toEqual([
      "base/format.ts: imports ../bridge/commands, a layer above it (bridge)",
      "features/chat/Panel.tsx: imports ../../app/workbench/Logo, a layer above it (app)",
      "features/chat/Panel.tsx: imports ../editor/bufferStore, past the index.ts of features/editor",
      "pwa/App.tsx: imports ../bridge/terminal, a layer above it (bridge)",
    ]);
  });

  it("holds for the page's own sources", () => {
    expect(layeringFaults(sourceFiles(SRC))).toEqual([]);
  });
});

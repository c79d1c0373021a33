/// <reference types="node" />
// The page's layers point one way (base <- bridge <- common <- features <- app), a feature reaches another only
// through its index.ts, and the phone app shares with the desktop only base and common: never a feature, the
// desktop's bridge or its frame.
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
  common: ["base", "common"],
  features: ["base", "bridge", "common", "features"],
  app: ["base", "bridge", "common", "features", "app"],
  pwa: ["base", "common", "pwa"],
};
// The shared layer and the phone app name the program's record types; neither reaches the desktop's bridge at
// run time.
const TYPES_ONLY: Record<string, ReadonlyArray<string>> = { common: ["bridge"], pwa: ["bridge"] };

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
      if (to.layer === "features" && to.feature !== from.feature) {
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

  it.each<[string, SourceFile, string[]]>([
    ["the phone app takes a feature's door", { path: "pwa/sessions.ts", text: 'import { HIDDEN } from "../features/agent";\n' },
      ["pwa/sessions.ts: imports ../features/agent, a layer above it (features)"]],
    ["the phone app reaches past a feature's door", { path: "pwa/session/parts.tsx", text: 'import { toolSummary } from "../../features/chat/toolSummary";\n' },
      ["pwa/session/parts.tsx: imports ../../features/chat/toolSummary, a layer above it (features)"]],
    ["the phone app names a feature's type", { path: "pwa/shell.ts", text: 'import type { Session } from "../features/agent/types";\n' },
      ["pwa/shell.ts: imports ../features/agent/types, a layer above it (features)"]],
    ["the phone app takes base, the shared layer and bridge types", { path: "pwa/UsageTab.tsx", text: 'import { a } from "../base/format";\nimport { b } from "../common/usage/quota";\nimport type { C } from "../bridge/accounts";\nimport { d } from "./widgets";\n' },
      []],
    ["the shared layer takes a feature", { path: "common/chat/chatLogic.ts", text: 'import type { Message } from "../../features/agent";\n' },
      ["common/chat/chatLogic.ts: imports ../../features/agent, a layer above it (features)"]],
    ["the shared layer takes the phone app", { path: "common/agent/conversation.ts", text: 'import { api } from "../../pwa/api";\n' },
      ["common/agent/conversation.ts: imports ../../pwa/api, a layer above it (pwa)"]],
    ["the shared layer runs the bridge", { path: "common/routines/routineLogic.ts", text: 'import { listRoutines } from "../../bridge/routines";\n' },
      ["common/routines/routineLogic.ts: imports ../../bridge/routines, a layer above it (bridge)"]],
    ["the shared layer takes base, itself and bridge types", { path: "common/chat/toolSummary.ts", text: 'import { a } from "../../base/format";\nimport type { Part } from "../agent/types";\nimport type { R } from "../../bridge/routines";\n' },
      []],
    ["a feature takes the shared layer", { path: "features/chat/parts.tsx", text: 'import { toolSummary } from "../../common/chat/toolSummary";\n' },
      []],
  ])("%s", (_name, file, faults) => {
    expect(layeringFaults([file])).toEqual(faults);
  });

  it("holds for the page's own sources", () => {
    expect(layeringFaults(sourceFiles(SRC))).toEqual([]);
  });
});

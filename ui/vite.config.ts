/// <reference types="node" />
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// The pages the whole-program tests drive. `vite build --mode checks` builds them apart, into dist-checks,
// for the test programs alone: the program's own bundle (dist) holds the workbench and nothing else.
const CHECK_PAGES = ["bridge-check", "quit-check", "diff-check", "connection-check", "chat-check", "editor-check", "terminal-check"];

export default defineConfig(({ mode }) => {
  const checks = mode === "checks";
  return {
    plugins: [react()],
    server: { host: "127.0.0.1", port: 5173, strictPort: true },
    build: {
      outDir: checks ? "dist-checks" : "dist",
      emptyOutDir: true,
      // Served beside dist: its own folder for chunks, and the public files come from dist.
      ...(checks ? { assetsDir: "check-assets", copyPublicDir: false } : {}),
      // Every engine that shows these pages supports module preload; the polyfill would only add code.
      modulePreload: { polyfill: false },
      rolldownOptions: {
        input: checks
          ? Object.fromEntries(CHECK_PAGES.map((name) => [name, page(`${name}.html`)]))
          : { index: page("index.html") },
      },
    },
    test: {
      environment: "node",
      include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
      // A guard against a hung test, not a speed check: jsdom suites on a loaded machine pass 5 s.
      testTimeout: 30_000,
    },
  };
});

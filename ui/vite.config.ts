/// <reference types="node" />
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

export default defineConfig({
  plugins: [react()],
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every engine that shows these pages supports module preload; the polyfill would only add code.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: page("index.html"),
        "bridge-check": page("bridge-check.html"),
        "quit-check": page("quit-check.html"),
        "diff-check": page("diff-check.html"),
        "connection-check": page("connection-check.html"),
        "chat-check": page("chat-check.html"),
        "editor-check": page("editor-check.html"),
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});

/// <reference types="node" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const here = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// The program's own art, shared with the desktop icons: the manifest and the page name these files.
const ICONS = ["icon.svg", "256x256.png", "128x128.png", "32x32.png"];

function programIcons(): Plugin {
  return {
    name: "pellmorane-icons",
    generateBundle() {
      for (const name of ICONS)
        this.emitFile({ type: "asset", fileName: `icons/${name}`, source: readFileSync(here(`../icons/${name}`)) });
    },
  };
}

// The phone app: its own entry and bundle, beside the desktop's, in dist-pwa at the repository root where
// the program looks for it. pwa-public holds the files served under fixed names (sw.js, the manifest).
export default defineConfig({
  plugins: [react(), programIcons()],
  base: "/",
  publicDir: here("pwa-public"),
  build: {
    outDir: here("../dist-pwa"),
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rolldownOptions: { input: { pwa: here("pwa.html") } },
  },
});

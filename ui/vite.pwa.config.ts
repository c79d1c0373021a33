/// <reference types="node" />
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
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

const COMPRESSED = /\.(?:js|mjs|css|html|svg|json|webmanifest)$/;

// A Brotli and a gzip copy beside every text file: the phone server sends the one the phone takes, which
// matters on a mobile network.
function compressedCopies(outDir: string): Plugin {
  const walk = (folder: string): string[] =>
    readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory() ? walk(join(folder, entry.name)) : COMPRESSED.test(entry.name) ? [join(folder, entry.name)] : [],
    );
  return {
    name: "pellmorane-compressed-copies",
    apply: "build",
    closeBundle() {
      for (const file of walk(outDir)) {
        const bytes = readFileSync(file);
        writeFileSync(`${file}.br`, brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }));
        writeFileSync(`${file}.gz`, gzipSync(bytes, { level: 9 }));
      }
    },
  };
}

// The service worker, written beside the app with the build's version and the list of the app's files it
// keeps: a build that changes any file gets a new version, so the phone takes it and drops the old copies.
function serviceWorker(outDir: string): Plugin {
  return {
    name: "pellmorane-service-worker",
    apply: "build",
    writeBundle(_options, bundle) {
      const files = new Map<string, string | Uint8Array>();
      for (const [name, item] of Object.entries(bundle)) {
        if (name.endsWith(".map")) continue;
        files.set(name, item.type === "chunk" ? item.code : item.source);
      }
      for (const name of readdirSync(here("pwa-public"))) files.set(name, readFileSync(here(`pwa-public/${name}`)));
      const names = [...files.keys()].sort();
      const hash = createHash("sha256");
      for (const name of names) hash.update(name).update("\0").update(files.get(name) ?? "").update("\0");
      const source = readFileSync(here("pwa-sw.js"), "utf8")
        .replace("__SHELL_VERSION__", hash.digest("hex").slice(0, 16))
        .replace("__SHELL_FILES__", JSON.stringify(names.map((name) => `/${name}`)));
      writeFileSync(join(outDir, "sw.js"), source);
    },
  };
}

const OUT_DIR = here("../dist-pwa");

// The phone app: its own entry and bundle, beside the desktop's, in dist-pwa at the repository root where
// the program looks for it. pwa-public holds the files served under fixed names (the manifest); pwa-sw.js
// is the service worker's source.
export default defineConfig({
  plugins: [react(), programIcons(), serviceWorker(OUT_DIR), compressedCopies(OUT_DIR)],
  base: "/",
  publicDir: here("pwa-public"),
  build: {
    outDir: OUT_DIR,
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rolldownOptions: { input: { pwa: here("pwa.html") } },
  },
});

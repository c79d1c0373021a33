// The phone app's files in real Chromium: a copy of the program with the fixture dist-pwa beside it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, cpSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BIN, ROOT, cleanupAll, launchChromium, startProcess, tempHome } from "../e2e/harness.mjs";
import { freePort } from "./phone_harness.mjs";

after(cleanupAll);

test("the entry page runs its module and registers the service worker over localhost", async () => {
  const { home, env } = tempHome();
  const folder = join(home, "program");
  mkdirSync(folder);
  copyFileSync(BIN, join(folder, "pellmorane"));
  cpSync(join(ROOT, "tests/fixtures/dist-pwa"), join(folder, "dist-pwa"), { recursive: true });
  const port = await freePort();
  const token = "a".repeat(64);
  const appFolder = join(env.XDG_DATA_HOME, "com.pellmorane.desktop");
  mkdirSync(appFolder, { recursive: true, mode: 0o700 });
  writeFileSync(join(appFolder, "remote.json"), JSON.stringify({ enabled: true, port, token }));
  const program = startProcess(join(folder, "pellmorane"), ["--headless"], { env });
  await program.waitForLine(/^dev-bridge /);

  const browser = await launchChromium();
  const page = await browser.newPage();
  const refused = [];
  page.on("console", (m) => { if (/Content Security Policy/.test(m.text())) refused.push(m.text()); });
  // The phone server may come up a moment after the bridge line.
  for (let attempt = 0; ; attempt++) {
    try {
      await page.goto(`http://localhost:${port}/?t=${token}`);
      break;
    } catch (error) {
      if (attempt > 50) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  await page.waitForFunction(() => document.body.dataset.worker !== undefined, null, { timeout: 15000 });
  assert.equal(await page.evaluate(() => document.body.dataset.module), "ran");
  assert.equal(await page.evaluate(() => document.body.dataset.worker), "ready");
  // The files' own policy lets the entry page, its module, style sheet and service worker run.
  assert.deepEqual(refused, []);

  const headers = await page.evaluate(async (paths) => {
    const out = {};
    for (const path of paths) {
      const response = await fetch(path, { cache: "no-store" });
      out[path] = [response.status, response.headers.get("content-type"), response.headers.get("cache-control")];
    }
    return out;
  }, ["/", "/sw.js", "/assets/app.js", "/manifest.webmanifest", "/fonts/fixture.woff2", "/no/such/page"]);
  const week = "public, max-age=604800";
  assert.deepEqual(headers, {
    "/": [200, "text/html; charset=utf-8", "no-cache"],
    "/sw.js": [200, "text/javascript; charset=utf-8", "no-cache"],
    "/assets/app.js": [200, "text/javascript; charset=utf-8", week],
    "/manifest.webmanifest": [200, "application/manifest+json", week],
    "/fonts/fixture.woff2": [200, "font/woff2", week],
    "/no/such/page": [200, "text/html; charset=utf-8", "no-cache"],
  });
});

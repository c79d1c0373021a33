// The page's foundation against the real program in headless mode through Chromium: the command
// table's refusals as the page's invokeCommand sees them, and the opener's launches reaching a real
// GIO default handler registered in the test's own XDG folders.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { BIN, CHECKS_BIN, startHeadless, launchChromium, tempHome, sleep, cleanupAll } from "./harness.mjs";

after(cleanupAll);

async function bridgeCheck(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => document.title.startsWith("bridge-check "), null, { timeout: 30000 });
  return JSON.parse(await page.locator("#result").textContent());
}

test("unknown and refused commands reject with the command table's texts", async () => {
  const app = await startHeadless({ bin: CHECKS_BIN });
  const browser = await launchChromium();
  const page = await browser.newPage();
  const result = await bridgeCheck(page, `${app.origin}/bridge-check.html?key=${app.key}&errors=1`);
  assert.equal(result.summary, "bridge-check ok", JSON.stringify(result));
  assert.deepEqual(result.checks.at(-1), { name: "errors", ok: true, detail: "3 refused" });
});

// A default handler for web and file addresses that appends each address it gets to a file.
function handlerWorld() {
  const { home, env } = tempHome();
  const marker = join(home, "launched.txt");
  const handler = join(home, "handler.sh");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${marker}'\n`);
  chmodSync(handler, 0o755);
  const types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/file", "text/plain", "application/octet-stream"];
  mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
  writeFileSync(join(env.XDG_DATA_HOME, "applications", "pm-test-handler.desktop"),
    `[Desktop Entry]\nType=Application\nName=Handler\nNoDisplay=true\nExec=${handler} %u\nMimeType=${types.join(";")};\n`);
  writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    `[Default Applications]\n${types.map((t) => `${t}=pm-test-handler.desktop`).join("\n")}\n`);
  // No system applications, only the MIME database.
  const dataDirs = join(home, "data-dirs");
  mkdirSync(dataDirs);
  if (existsSync("/usr/share/mime")) symlinkSync("/usr/share/mime", join(dataDirs, "mime"));
  return {
    env: { ...env, XDG_DATA_DIRS: dataDirs, XDG_CONFIG_DIRS: dataDirs, DBUS_SESSION_BUS_ADDRESS: "" },
    launched: () => (existsSync(marker) ? readFileSync(marker, "utf8").split("\n").filter(Boolean) : []),
  };
}

test("the opener hands a web address to the default handler and refuses a file address", async () => {
  const world = handlerWorld();
  const app = await startHeadless({ bin: BIN, env: world.env });
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  const open = (url) => page.evaluate((u) => window.__PELLMORANE__.invoke("plugin:opener|open_url", { url: u }).then(
    () => "opened", (error) => String(error)), url);

  assert.equal(await open("file:///etc/hosts"), "Not allowed to open url file:///etc/hosts");
  assert.equal(await open("https://example.test/x"), "opened");
  const deadline = Date.now() + 15000;
  while (world.launched().length === 0 && Date.now() < deadline) await sleep(100);
  await sleep(500);
  assert.deepEqual(world.launched(), ["https://example.test/x"]);
});

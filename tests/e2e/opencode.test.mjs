// The page talks to opencode directly: from the dev bridge's loopback origin in Chromium, and from
// pellmorane://localhost in the real window, both with the Basic credentials of `server_config`.
// Skipped while the program has no `server_config` command.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { BIN, CHECKS_BIN, INVOKE, startHeadless, startProcess, launchChromium, tempHome, run, sleep, cleanupAll } from "./harness.mjs";

after(cleanupAll);

let missing = false;
before(async () => {
  const app = await startHeadless({ bin: BIN });
  const probe = await run(INVOKE, [app.url, "server_config"], { timeoutMs: 60000 });
  missing = probe.stderr.trim() === "Command server_config not found";
  await app.stop();
});

const skipped = (t) => {
  if (missing) t.skip("the program has no server_config command yet");
  return missing;
};

test("through Chromium and the dev bridge the page lists opencode's sessions", async (t) => {
  if (skipped(t)) return;
  const app = await startHeadless({ bin: CHECKS_BIN });
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(`${app.origin}/bridge-check.html?key=${app.key}&opencode=1`);
  await page.waitForFunction(() => document.title.startsWith("bridge-check "), null, { timeout: 150000 });
  const result = JSON.parse(await page.locator("#result").textContent());
  assert.equal(result.summary, "bridge-check ok", JSON.stringify(result));
  assert.equal(typeof result.opencodeSessions, "number");
});

test("in the real window the page lists them from pellmorane://localhost", async (t) => {
  if (skipped(t)) return;
  if (!process.env.DISPLAY) return t.skip("needs an X display (scripts/test starts Xvfb)");
  const home = tempHome();
  const program = startProcess(CHECKS_BIN, ["--page", "/bridge-check.html?opencode=1"], { env: home.env });
  const deadline = Date.now() + 150000;
  let title = "";
  while (Date.now() < deadline) {
    const found = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(program.child.pid), "--name", "^bridge-check "]);
    const id = found.stdout.split("\n").filter(Boolean).at(-1);
    if (id) {
      title = (await run("xdotool", ["getwindowname", id])).stdout.trim();
      break;
    }
    await sleep(200);
  }
  assert.equal(title, "bridge-check ok");
});

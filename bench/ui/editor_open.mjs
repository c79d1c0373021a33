// The workbench's file editor against a bare CodeMirror view (editor-check.html, same TypeScript
// support) in the same Chromium and run: time from opening a 4 MB TypeScript file to its first frame,
// and keystroke-to-frame latency on a 700,000-character file whose git gutter is on (HEAD holds the
// file, so base plus document is 1.4 M characters, just under the gutter's limit).
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { CHECKS_BIN, INVOKE, agentHome, cleanupAll, gitRepo, launchChromium, run, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate, median } from "../side_by_side.mjs";

const ROUNDS = 7;
const KEYS = 20;
const SHOWN = "pellmorane:editor-shown";
const PEER_SHOWN = "editor-check:doc-shown";

function typescriptText(size) {
  const lines = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const line = `export function f${i}(value: number): number {\n  return value * ${i} + ${i % 7};\n}\n`;
    lines.push(line);
    length += line.length;
  }
  return lines.join("").slice(0, size);
}

// Keystroke to the next frame, measured in the page for each key Playwright types.
async function typeLatency(page, selector) {
  await page.evaluate(() => {
    window.__latencies = [];
    document.addEventListener("keydown", () => {
      const start = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => window.__latencies.push(performance.now() - start)));
    }, { capture: true });
  });
  await page.locator(selector).first().click();
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < KEYS; i++) await page.keyboard.type("x");
  await page.waitForFunction((n) => window.__latencies.length >= n, KEYS);
  return median(await page.evaluate(() => window.__latencies));
}

// Without a model it admits, the page shows onboarding instead of the workbench: the fake one is offered.
const fake = await startFakeLlm();
try {
  const app = await startHeadless({ bin: CHECKS_BIN, home: agentHome(fake) });
  const { dir, git } = gitRepo();
  writeFileSync(join(dir, "big.ts"), typescriptText(4 * 1024 * 1024));
  writeFileSync(join(dir, "gutter.ts"), typescriptText(700_000));
  await git("init", "-q", "-b", "main");
  await git("add", "-A");
  await git("commit", "-qm", "files");
  const set = await run(INVOKE, [app.url, "set_server_worktree", JSON.stringify({ path: dir })]);
  if (set.code !== 0) throw new Error(set.stderr);
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // Each round opens the file anew: a tab restored from the round before would draw before the click.
  await page.addInitScript(() => {
    localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" }));
    for (const key of Object.keys(localStorage)) if (key.includes("editors.v2@")) localStorage.removeItem(key);
  });
  const peerPage = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await peerPage.goto(`${app.origin}/editor-check.html?key=${app.key}`);
  await peerPage.waitForFunction(() => document.title === "editor-check ready");

  const openOurs = async (name) => {
    await page.goto(app.url);
    await page.locator(`.tree-row[data-path="${join(dir, name)}"]`).waitFor({ timeout: 180000 });
    await page.evaluate(() => performance.clearMarks());
    await page.evaluate(() => document.addEventListener("mousedown", () => performance.mark("bench:open"), { capture: true, once: true }));
    await page.locator(`.tree-row[data-path="${join(dir, name)}"]`).dblclick();
    await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, SHOWN, { timeout: 120000 });
    return page.evaluate((m) => performance.getEntriesByName(m)[0].startTime - performance.getEntriesByName("bench:open")[0].startTime, SHOWN);
  };
  const openPeer = async (size) => {
    await peerPage.reload();
    await peerPage.waitForFunction(() => document.title === "editor-check ready");
    await peerPage.evaluate(() => performance.clearMarks());
    const text = typescriptText(size);
    await peerPage.evaluate((t) => window.openDoc(t), text);
    await peerPage.waitForFunction((m) => performance.getEntriesByName(m).length > 0, PEER_SHOWN);
    return peerPage.evaluate((m) => performance.getEntriesByName(m)[0].startTime - performance.getEntriesByName("editor-check:open")[0].startTime, PEER_SHOWN);
  };

  const open = await alternate("editor_open", () => openOurs("big.ts"), () => openPeer(4 * 1024 * 1024), ROUNDS);
  console.log(`open a 4 MB TypeScript file to its first frame: ours ${open.oursMedian.toFixed(1)} ms (read through the program included), ` +
    `bare CodeMirror ${open.peerMedian.toFixed(1)} ms (text already in the page); ${open.ratioText}`);

  // Typing at the top changes line 1, so a gutter with its base marks it; without one the gutter stays empty.
  let gutterMarked = false;
  const keys = await alternate("editor_keys",
    async () => {
      await openOurs("gutter.ts");
      await page.locator(".cm-git-gutter").waitFor();
      const latency = await typeLatency(page, ".cm-content");
      gutterMarked ||= (await page.locator(".cm-git-gutter .cm-gg").count()) > 0;
      return latency;
    },
    async () => { await openPeer(700_000); return typeLatency(peerPage, ".cm-content"); },
    ROUNDS);
  const gutterText = gutterMarked ? "with the git gutter" : "git gutter empty (no repository followed)";
  console.log(`keystroke to frame, 700,000 characters, ${gutterText}: ours ${keys.oursMedian.toFixed(1)} ms, ` +
    `bare CodeMirror ${keys.peerMedian.toFixed(1)} ms; ${keys.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
}

// The page's memory over a long day, in Chromium against the real program headless: 30 terminals and 50
// files opened and closed leave the page's heap after a collection near where it started and the bridge
// with as many channels as before. The channel count is read from the bridge's own closure through the
// debugging protocol, so the product carries nothing for it.
//
// The start is taken after ten rounds of each: the first rounds make the engine compile the code they run
// hot (about 1 MiB for the terminals and as much for the files, in heap snapshots all of it compiled code),
// which a closed terminal or file does not leave behind. What the bound sees is what they keep, beside the
// little code still compiled later (0.7 MiB in all, on two cores too): a growth of 2 MiB means some 16 KB
// kept by each, a tenth of what a terminal's channel used to hold.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { agentHome, cleanupAll, gitRepo, openWorkbench, startHeadless, waitFor } from "./harness.mjs";
import { startFakeLlm } from "../fixtures/fake_llm.mjs";

const LOOKUP_MS = 150000;
const SHELL_MS = 30000;
const TERMINALS = 30;
const FILES = 50;
const WARM_UP = 10;
const HEAP_SLACK = 2 * 1024 * 1024;

let fake;
let page;
let cdp;
let project;

const fileName = (i) => `f${String(i).padStart(2, "0")}.txt`;

before(async () => {
  fake = await startFakeLlm();
  const repo = gitRepo();
  project = repo.dir;
  for (let i = 0; i < FILES; i++) writeFileSync(join(project, fileName(i)), `archivo ${i}\n`.repeat(200));
  await repo.git("init", "-q");
  const app = await startHeadless({ home: agentHome(fake, { project }), env: { SHELL: "/bin/bash" } });
  ({ page } = await openWorkbench(app, LOOKUP_MS));
  cdp = await page.context().newCDPSession(page);
});

after(async () => {
  await cleanupAll();
  await fake?.close();
});

async function heapAfterCollection() {
  for (let i = 0; i < 3; i++) await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize;
}

// The `channels` map the bridge's functions close over, through `read` (a function run on the map).
async function readChannels(read) {
  const { result } = await cdp.send("Runtime.evaluate", { expression: "window.__PELLMORANE__.invoke" });
  const { internalProperties } = await cdp.send("Runtime.getProperties", { objectId: result.objectId, ownProperties: true });
  const scopes = internalProperties.find((p) => p.name === "[[Scopes]]");
  const { result: scopeList } = await cdp.send("Runtime.getProperties", { objectId: scopes.value.objectId, ownProperties: true });
  for (const scope of scopeList) {
    if (!scope.value?.objectId) continue;
    const { result: names } = await cdp.send("Runtime.getProperties", { objectId: scope.value.objectId, ownProperties: true });
    const channels = names.find((p) => p.name === "channels");
    if (!channels) continue;
    const answer = await cdp.send("Runtime.callFunctionOn", { objectId: channels.value.objectId, functionDeclaration: read, returnByValue: true });
    return answer.result.value;
  }
  throw new Error("the bridge's channels were not found");
}

const channelCount = () => readChannels("function () { return this.size; }");
// Each channel left: how many messages it delivered, the count the program gave, its handler's start.
const channelsLeft = () => readChannels("function () { return [...this.values()].map((c) => [c.next, c.end, String(c.onmessage).slice(0, 80)]); }");

const terminals = () => page.locator(".terminal-item");

async function openAndCloseTerminal() {
  await page.locator(".terminal-list button[title^='Nueva terminal']").click();
  await terminals().nth(1).waitFor({ timeout: SHELL_MS });
  await page.locator(".terminal-item.active .terminal-kill").click();
  await terminals().nth(1).waitFor({ state: "detached", timeout: SHELL_MS });
}

async function openAndCloseFile(i) {
  const path = join(project, fileName(i));
  await page.locator(`.tree-row[data-path="${path}"]`).dblclick();
  const tab = page.locator(".tab", { hasText: fileName(i) });
  await page.locator(".editor-group .cm-line", { hasText: `archivo ${i}` }).first().waitFor();
  await tab.locator(".tab-close").click();
  await tab.waitFor({ state: "detached" });
}

let startHeap;
let afterTerminals;
let endHeap;

test("opening and closing 30 terminals and 50 files leaves the bridge's channels where they were", async () => {
  // One terminal stays open; the warm-up's modules and compiled code are counted in the start.
  await page.keyboard.press("Control+Backquote");
  await terminals().first().waitFor({ timeout: SHELL_MS });
  await page.locator(`.tree-row[data-path="${join(project, fileName(0))}"]`).waitFor({ timeout: LOOKUP_MS });
  for (let i = 0; i < WARM_UP; i++) {
    await openAndCloseTerminal();
    await openAndCloseFile(i);
  }
  const startChannels = await channelCount();
  startHeap = await heapAfterCollection();

  for (let i = 0; i < TERMINALS; i++) await openAndCloseTerminal();
  afterTerminals = await heapAfterCollection();
  for (let i = 0; i < FILES; i++) await openAndCloseFile(i);

  // A closed terminal's shell gets a short grace to end before its channel goes.
  let channels = null;
  try {
    await waitFor("the channels back to their start", async () => (channels = await channelCount()) === startChannels, 30000, 500);
  } catch {
    assert.equal(channels, startChannels, `the bridge's channels: ${JSON.stringify(await channelsLeft())}`);
  }
  endHeap = await heapAfterCollection();
});

test("and the page's heap after a collection within 2 MiB of where it started", () => {
  const mib = (n) => (n / 1048576).toFixed(1);
  console.log(`heap after collection: ${mib(startHeap)} MiB before, ${mib(afterTerminals)} MiB after the terminals, ${mib(endHeap)} MiB after the files`);
  assert.ok(endHeap - startHeap < HEAP_SLACK, `the heap grew from ${mib(startHeap)} to ${mib(endHeap)} MiB`);
});

test("and the editor hidden once the last file closed keeps none of its text", async () => {
  assert.equal(await page.locator(".editor-group .cm-line", { hasText: "archivo" }).count(), 0);
});

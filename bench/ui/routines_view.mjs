// The routines view with 200 routines of 20 runs each, in Chromium against the real program headless:
// from "Pausar" in a row's menu to that row showing "Pausada", beside routines_set_enabled plus
// routines_list sent from node over the same dev bridge (what the page asks of the program for it, with
// nothing drawn). Each round pauses a routine not paused before.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { agentHome, appFolder, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";
import { bridgeClient } from "./bridge_client.mjs";

const ROUTINES = Number(process.env.PELLMORANE_ROUTINES ?? 200);
const RUNS = 20;
const ROUNDS = Number(process.env.PELLMORANE_ROUTINES_ROUNDS ?? 7);
const LOOKUP_MS = 150000;

const id = (i) => i.toString(16).padStart(32, "0");
const name = (i) => `Rutina ${String(i).padStart(3, "0")}`;
// Routines every 168 hours whose last run was an hour ago: none falls due while the benchmark runs.
function routines(project) {
  const now = Date.now();
  return Array.from({ length: ROUTINES }, (_, i) => ({
    id: id(i), name: name(i), project, prompt: `say resumen ${i}`, schedule: { kind: "interval", hours: 168 },
    agent: "build", model: null, variant: null, enabled: true, createdAt: now - 30 * 3_600_000,
    runs: Array.from({ length: RUNS }, (_, r) => ({
      id: `${id(i)}-${r}`, startedAt: now - (r + 1) * 3_600_000, finishedAt: now - (r + 1) * 3_600_000 + 42_000,
      sessionId: `ses_${i}_${r}`, status: r % 5 === 0 ? "error" : "ok", summary: `Todo en orden, corrida ${r}.`,
      error: r % 5 === 0 ? "se cortó" : null, manual: r % 2 === 0,
    })),
  }));
}

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-routines-"));
const fake = await startFakeLlm();
try {
  const home = agentHome(fake, { project });
  mkdirSync(appFolder(home), { recursive: true });
  writeFileSync(join(appFolder(home), "routines.json"), JSON.stringify(routines(project)));
  const app = await startHeadless({ home });
  const { page } = await openWorkbench(app, LOOKUP_MS);
  await page.locator(".activity-item[title='Rutinas']").click();
  await page.locator(".routine-row").nth(ROUTINES - 1).waitFor({ timeout: LOOKUP_MS });
  const client = await bridgeClient(app.port, app.key);

  // The page pauses the even routines, node the odd ones: no pause repeats one already made.
  let pageNext = 0;
  let nodeNext = 1;
  // The menu is opened first; the time runs from the click on "Pausar".
  const ours = async () => {
    const routine = name(pageNext);
    pageNext += 2;
    await page.locator(".routine-row", { has: page.locator(".routine-name", { hasText: routine }) }).click({ button: "right" });
    await page.locator(".context-menu-item", { hasText: "Pausar" }).waitFor();
    return page.evaluate((label) => new Promise((resolve, reject) => {
      const item = [...document.querySelectorAll(".context-menu-item")].find((i) => i.textContent?.includes("Pausar"));
      if (!item) return reject(new Error("no Pausar in the menu"));
      const start = performance.now();
      item.click();
      const look = () => {
        const row = [...document.querySelectorAll(".routine-row")].find((r) => r.querySelector(".routine-name")?.textContent === label);
        if (row?.classList.contains("paused") && row.textContent?.includes("Pausada")) resolve(performance.now() - start);
        else if (performance.now() - start > 60000) reject(new Error(`${label} never showed Pausada: ${row?.textContent} | ${document.querySelector(".toasts")?.textContent}`));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), routine);
  };
  const peer = async () => {
    const target = id(nodeNext);
    nodeNext += 2;
    const start = performance.now();
    await client.call("routines_set_enabled", { id: target, enabled: false });
    const list = await client.call("routines_list");
    const ms = performance.now() - start;
    if (list.length !== ROUTINES || list.find((r) => r.id === target)?.enabled !== false) throw new Error("routines_list does not show the pause");
    return ms;
  };
  const result = await alternate("routines_view", ours, peer, ROUNDS);
  client.close();
  console.log(`routines view, ${ROUTINES} routines of ${RUNS} runs: "Pausar" to "Pausada" shown ${result.oursMedian.toFixed(1)} ms, ` +
    `routines_set_enabled + routines_list from node ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

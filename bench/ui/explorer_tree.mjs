// Expanding a folder of 20,000 files in the explorer, in Chromium against the real program headless:
// from the click on the folder's row to the first frame that shows its first entries, beside the bare
// `fs_read_dir` of the same folder sent from the same page through the same bridge (the call the
// explorer makes, answered and parsed, with nothing drawn). Each round expands a folder not read before.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { agentHome, cleanupAll, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ENTRIES = Number(process.env.PELLMORANE_EXPLORER_ENTRIES ?? 20000);
const ROUNDS = Number(process.env.PELLMORANE_EXPLORER_ROUNDS ?? 5);
const LOOKUP_MS = 150000;

const project = mkdtempSync(join(tmpdir(), "pellmorane-bench-explorer-"));
const fake = await startFakeLlm();
try {
  // One folder per expansion (the warm-up's and each round's), so every expansion reads its folder.
  const folders = Array.from({ length: ROUNDS + 1 }, (_, i) => `big${i}`);
  for (const folder of folders) {
    mkdirSync(join(project, folder));
    for (let i = 0; i < ENTRIES; i++) writeFileSync(join(project, folder, `f${String(i).padStart(5, "0")}.txt`), "");
  }
  const app = await startHeadless({ home: agentHome(fake, { project }) });
  const { page } = await openWorkbench(app, LOOKUP_MS);
  await page.locator(`.tree-row[data-path="${join(project, folders[0])}"]`).waitFor({ timeout: LOOKUP_MS });

  let next = 0;
  const ours = async () => {
    const folder = join(project, folders[next++]);
    const shown = await page.evaluate(([path, first]) => new Promise((resolve, reject) => {
      const row = document.querySelector(`.tree-row[data-path="${CSS.escape(path)}"]`);
      if (!row) return reject(new Error(`no row for ${path}`));
      const start = performance.now();
      row.click();
      const look = () => {
        if (document.querySelector(`.tree-row[data-path="${CSS.escape(first)}"]`)) resolve({ ms: performance.now() - start, rows: document.querySelectorAll(".tree-row").length });
        else if (performance.now() - start > 60000) reject(new Error(`the entries of ${path} never showed`));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), [folder, join(folder, "f00000.txt")]);
    ours.rows = shown.rows;
    // Folded again, so the tree is as short as before for the next round.
    await page.locator(`.tree-row[data-path="${folder}"]`).click();
    return shown.ms;
  };
  // The folder the page has just expanded: both sides read a folder the system has listed once.
  const peer = async () => {
    const folder = join(project, folders[Math.max(0, next - 1)]);
    const answer = await page.evaluate(async (dir) => {
      const start = performance.now();
      const entries = await window.__PELLMORANE__.invoke("fs_read_dir", { dir });
      return { ms: performance.now() - start, count: entries.length };
    }, folder);
    if (answer.count !== ENTRIES) throw new Error(`fs_read_dir gave ${answer.count} entries, not ${ENTRIES}`);
    return answer.ms;
  };
  const result = await alternate("explorer_tree", ours, peer, ROUNDS);
  console.log(`explorer, a folder of ${ENTRIES} files expanded: click to rows shown ${result.oursMedian.toFixed(1)} ms ` +
    `(${ours.rows} rows drawn), fs_read_dir alone ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
  rmSync(project, { recursive: true, force: true });
}

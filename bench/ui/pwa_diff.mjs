// A 2,000-line diff drawn on the phone beside the same lines as a plain <pre>, on one running program (phone
// access on, opencode behind the fake LLM, a git project): the agent writes a 2,000-line file, and the phone
// (Chromium as a 390x844 touch phone) opens that session's changes. Ours: from the tap on the file in the
// list to the frame after its diff is on the screen. Peer: from putting the same 2,000 lines (with their
// signs) into a <pre> of a blank page at the same size and font to the frame after it. Rounds alternate the
// two sides after a warm-up of each; the median of the per-round ratios is printed, with the rows the view
// holds against the diff's lines and how many it drew at once (the correctness figures).
//   PELLMORANE_BUILD_DIR=build node bench/ui/pwa_diff.mjs
import { join } from "node:path";
import { cleanupAll, commitFiles, launchChromium, openPhone, phoneOpencode, startPhoneApp, untilOpencode, waitFor } from "../../tests/e2e/harness.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_PWA_DIFF_ROUNDS ?? 9);
const LINES = 2000;
const GOAL_MS = 300;
const ROW_PX = 20;

const lines = Array.from({ length: LINES }, (_, i) => `const valor${i} = calcular(${i}, "texto de la línea ${i}");`);

const app = await startPhoneApp({ env: { PELLMORANE_LOG: "warn" }, prepareProject: (folder) => commitFiles(folder, { "README.md": "proyecto\n" }) });
let failed = false;
try {
  await untilOpencode(app, 240000);
  const oc = phoneOpencode(app);
  const { id } = await oc("POST", "/session", { title: "Diff largo" });
  await oc("POST", `/session/${id}/prompt_async`, { parts: [{ type: "text", text: `write ${JSON.stringify({ filePath: join(app.project, "largo.ts"), content: `${lines.join("\n")}\n` })}` }] });
  await waitFor("the write's turn", async () => {
    const messages = await oc("GET", `/session/${id}/message`);
    const statuses = await oc("GET", "/session/status");
    return messages.at(-1)?.parts?.some((p) => p.type === "text" && p.text.includes("listo")) && statuses[id]?.type !== "busy";
  }, 240000, 500);

  const browser = await launchChromium();
  const { page } = await openPhone(app.link, { browser });
  await page.locator(".pwa-tabs").waitFor({ timeout: 120000 });
  await page.goto(`http://localhost:${app.port}/?p=${encodeURIComponent(app.project)}&s=${encodeURIComponent(id)}&v=cambios`);
  const row = page.locator('.pwa-changes-file[data-file="largo.ts"]');
  await row.waitFor({ timeout: 120000 });

  // The frame after `ready()` holds: the screen then shows what was put there.
  const drawn = { rows: 0, atOnce: 0 };
  const ours = async () => {
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const start = performance.now();
      document.querySelector('.pwa-changes-file[data-file="largo.ts"]').click();
      const look = () => {
        if (document.querySelector(".pwa-diff-add")) requestAnimationFrame(() => resolve(performance.now() - start));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }));
    const body = await page.locator(".pwa-diff-body").evaluate((el) => ({ height: el.offsetHeight, rows: el.children.length }));
    drawn.rows = Math.round(body.height / ROW_PX);
    drawn.atOnce = body.rows;
    await page.goBack();
    await row.waitFor();
    return ms;
  };

  const peerPage = await (await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true })).newPage();
  await peerPage.setContent('<!doctype html><meta name="viewport" content="width=device-width"><body style="margin:0;background:#11141b;color:#e6e8ee"><div id="box" style="height:100vh;overflow:auto"></div></body>');
  const text = ["@@ -0,0 +1,2000 @@", ...lines.map((line) => `+${line}`)].join("\n");
  const peer = () => peerPage.evaluate((text) => new Promise((resolve) => {
    const box = document.getElementById("box");
    box.replaceChildren();
    const start = performance.now();
    const pre = document.createElement("pre");
    pre.style.cssText = 'margin:0;font:13px/20px ui-monospace,"DejaVu Sans Mono",monospace;white-space:pre';
    pre.textContent = text;
    box.append(pre);
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
  }), text);

  const result = await alternate("pwa_diff", ours, peer, ROUNDS);
  console.log(`${LINES}-line diff drawn on the phone (390x844): ours median ${result.oursMedian.toFixed(1)} ms, worst ${Math.max(...result.ours).toFixed(1)} ms ` +
    `(goal <= ${GOAL_MS} ms), plain <pre> ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}; ` +
    `rows ${drawn.rows} = ${LINES + 1} (the lines and their hunk), ${drawn.atOnce} drawn at once`);
  if (drawn.rows !== LINES + 1) throw new Error(`the view holds ${drawn.rows} rows, not ${LINES + 1}`);
} catch (error) {
  console.error(`pwa_diff: ${error?.stack ?? error}`);
  failed = true;
} finally {
  await cleanupAll();
  await app.llm.close();
}
process.exit(failed ? 1 : 0);

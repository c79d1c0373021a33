// Render cost of a streamed agent answer: a 30 KB markdown answer with 10 code blocks arriving in 3,000
// deltas, drawn by the chat's markdown view, beside the bare library pipeline (marked, highlight.js,
// DOMPurify, innerHTML) over the same growing text in the same page: the floor the view can approach.
// Prints the main-thread time per update and the tasks over 50 ms of each; then the time to the first
// paint of a 40-message conversation holding 200 tool cards.
import { startHeadless, launchChromium, cleanupAll } from "../../tests/e2e/harness.mjs";
import { alternate, median } from "../side_by_side.mjs";

// Each update parses the whole text so far, so a full run takes minutes; both can be lowered for a quick look.
const DELTAS = Number(process.env.PELLMORANE_CHAT_DELTAS ?? 3000);
const ROUNDS = Number(process.env.PELLMORANE_CHAT_ROUNDS ?? 3);

function answer() {
  const out = [];
  for (let block = 0; out.join("\n").length < 30000; block++) {
    out.push(`## Paso ${block + 1}\n`, "Texto con **negrita**, `src/app.ts:12`, una [referencia](https://example.invalid/) y una lista:\n");
    for (let i = 0; i < 8; i++) out.push(`- elemento ${i} con algo de texto para que la línea pese un poco más`);
    if (block < 10) {
      const lang = block % 2 ? "bash" : "ts";
      const body = lang === "bash" ? Array.from({ length: 12 }, (_, i) => `echo "paso ${i}" && ls -la /tmp | grep x${i}`) :
        Array.from({ length: 12 }, (_, i) => `export const value${i}: number = compute(${i}) * ${i};`);
      out.push("", "```" + lang, ...body, "```", "");
    }
  }
  return out.join("\n").slice(0, 30000);
}

try {
  const app = await startHeadless();
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
  await page.goto(`${app.origin}/chat-check.html?key=${app.key}`);
  await page.waitForFunction(() => document.title === "chat-check ready", null, { timeout: 60000 });
  const text = answer();
  const runs = { view: [], bare: [] };
  const side = (kind) => async () => {
    const r = await page.evaluate(([k, t, d]) => window.chatBench.stream(k, t, d), [kind, text, DELTAS]);
    runs[kind].push(r);
    return r.meanMs;
  };
  const streamed = await alternate("chat_render", side("view"), side("bare"), ROUNDS);
  const tasks = (kind) => median(runs[kind].map((r) => r.longTasks));
  const p95 = (kind) => median(runs[kind].map((r) => r.p95Ms));
  console.log(`chat stream of ${text.length} characters in ${DELTAS} deltas: view ${streamed.oursMedian.toFixed(2)} ms per update ` +
    `(p95 ${p95("view").toFixed(2)} ms, ${tasks("view")} tasks over 50 ms), bare pipeline ${streamed.peerMedian.toFixed(2)} ms ` +
    `(p95 ${p95("bare").toFixed(2)} ms, ${tasks("bare")} tasks over 50 ms), ${streamed.ratioText}`);
  const paints = [];
  for (let i = 0; i < 5; i++) paints.push(await page.evaluate(() => window.chatBench.paint(40, 200)));
  console.log(`conversation of 40 messages with 200 tool cards: first paint ${median(paints).toFixed(1)} ms (median of 5)`);
} finally {
  await cleanupAll();
}

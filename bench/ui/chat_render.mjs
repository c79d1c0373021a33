// Render cost of a streamed agent answer: a 30 KB markdown answer with 10 code blocks arriving in 200
// deltas, drawn by the chat's markdown view, beside the bare libraries (marked, highlight.js, DOMPurify)
// streamed the way a careful client does it (finished blocks drawn once, only the last block lexed and
// drawn again) over the same growing text in the same page. Every round streams an answer of its own
// (its code differs), so no side meets code it coloured in an earlier round. The compared figure is the
// median update once the text is past 27 KB, the cost at the answer's full size; beside it the mean over
// the whole stream and the tasks over 50 ms of each. Then the time to the first paint of a 40-message
// conversation holding 200 tool cards.
import { CHECKS_BIN, agentHome, startHeadless, launchChromium, cleanupAll } from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate, median } from "../side_by_side.mjs";

const DELTAS = Number(process.env.PELLMORANE_CHAT_DELTAS ?? 200);
const ROUNDS = Number(process.env.PELLMORANE_CHAT_ROUNDS ?? 3);

// The answer of round `round`: the same shape each time, its code blocks' text marked with the round.
function answer(round) {
  const out = [];
  for (let block = 0; out.join("\n").length < 30000; block++) {
    out.push(`## Paso ${block + 1}\n`, "Texto con **negrita**, `src/app.ts:12`, una [referencia](https://example.invalid/) y una lista:\n");
    for (let i = 0; i < 8; i++) out.push(`- elemento ${i} con algo de texto para que la línea pese un poco más`);
    if (block < 10) {
      const lang = block % 2 ? "bash" : "ts";
      const body = lang === "bash" ? Array.from({ length: 12 }, (_, i) => `echo "paso ${i} de ${round}" && ls -la /tmp | grep x${i}`) :
        Array.from({ length: 12 }, (_, i) => `export const value${i}r${round}: number = compute(${i}, ${round}) * ${i};`);
      out.push("", "```" + lang, ...body, "```", "");
    }
  }
  return out.join("\n").slice(0, 30000);
}

// The program runs as a user with a model has it, the fake one offered.
const fake = await startFakeLlm();
try {
  const app = await startHeadless({ bin: CHECKS_BIN, home: agentHome(fake) });
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
  await page.goto(`${app.origin}/chat-check.html?key=${app.key}`);
  await page.waitForFunction(() => document.title === "chat-check ready", null, { timeout: 60000 });
  const runs = { view: [], bare: [] };
  const rounds = { view: 0, bare: 0 };
  const side = (kind) => async () => {
    const text = answer(rounds[kind]++);
    const r = await page.evaluate(([k, t, d]) => window.chatBench.stream(k, t, d), [kind, text, DELTAS]);
    runs[kind].push(r);
    return r.fullSizeMs;
  };
  const streamed = await alternate("chat_render", side("view"), side("bare"), ROUNDS);
  const tasks = (kind) => median(runs[kind].map((r) => r.longTasks));
  const mean = (kind) => median(runs[kind].map((r) => r.meanMs));
  console.log(`chat stream of ${answer(0).length} characters in ${DELTAS} deltas, median update past 27 KB: ` +
    `view ${streamed.oursMedian.toFixed(2)} ms (mean over the stream ${mean("view").toFixed(2)} ms, ${tasks("view")} tasks over 50 ms), ` +
    `bare libraries streaming ${streamed.peerMedian.toFixed(2)} ms (mean ${mean("bare").toFixed(2)} ms, ${tasks("bare")} tasks over 50 ms), ${streamed.ratioText}`);
  const paints = [];
  for (let i = 0; i < 5; i++) paints.push(await page.evaluate(() => window.chatBench.paint(40, 200)));
  console.log(`conversation of 40 messages with 200 tool cards: first paint ${median(paints).toFixed(1)} ms (median of 5)`);
} finally {
  await cleanupAll();
  await fake.close();
}

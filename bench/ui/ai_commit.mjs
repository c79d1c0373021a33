// A generated commit message, in Chromium against the real program headless and its real opencode answering
// through the fake LLM at once: from the sparkle click of the source-control view to the filled commit box
// (the staged-context command, the tool ids, the hidden session's create, message and delete included),
// beside the same POST "/session", POST "/session/{id}/message" and DELETE "/session/{id}" sent by node to
// the same opencode with the same prompt, alternated in one run.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { agentHome, cleanupAll, gitRepo, opencodeApi, openWorkbench, paletteCommand, startHeadless } from "../../tests/e2e/harness.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_AI_COMMIT_ROUNDS ?? 7);
const WAIT_MS = Number(process.env.PELLMORANE_AI_COMMIT_WAIT_MS ?? 120000);
const LOOKUP_MS = 150000;
const SYSTEM = "Escribís mensajes de commit para git.";
const MESSAGE = "feat: mensaje de prueba";

const fake = await startFakeLlm({ bySystem: { [SYSTEM]: `\`\`\`\n${MESSAGE}\n\`\`\`` } });
try {
  const { dir: project, git } = gitRepo();
  await git("init", "-q", "-b", "main");
  writeFileSync(join(project, "a.txt"), "uno\n");
  await git("add", "-A");
  await git("commit", "-qm", "inicio", "--date", "2026-01-01T10:00:00Z");
  writeFileSync(join(project, "a.txt"), "uno\ndos\n");
  await git("add", "-A");
  const prompt = `Commits recientes del repo (para copiar el estilo):\ninicio\n\nResumen del stage:\n${await git("diff", "--cached", "--stat")}\n`
    + `\nDiff del stage:\n${await git("diff", "--cached", "--no-ext-diff", "-U2")}`;
  const home = agentHome(fake, { project });
  const app = await startHeadless({ home });
  const { page } = await openWorkbench(app, LOOKUP_MS);
  await paletteCommand(page, "Control de código");
  const box = page.locator(".scm-message");
  await box.waitFor({ timeout: LOOKUP_MS });
  await page.locator(".scm-generate:not([disabled])").waitFor({ timeout: LOOKUP_MS });
  const api = await opencodeApi(app, project);

  const ours = async () => {
    await box.fill("");
    return page.evaluate(([message, wait]) => new Promise((resolve, reject) => {
      const field = document.querySelector(".scm-message");
      const start = performance.now();
      document.querySelector(".scm-generate").click();
      const look = () => {
        if (field.value === message) resolve(performance.now() - start);
        else if (performance.now() - start > wait) reject(new Error(`the box never got the message: ${field.value}`));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), [MESSAGE, WAIT_MS]);
  };
  const peer = async () => {
    const start = performance.now();
    const session = await api.request("POST", "/session", { title: "pellmorane·commit" });
    try {
      const reply = await api.request("POST", `/session/${session.id}/message`, {
        model: { providerID: "openai", modelID: "fake-model" }, system: SYSTEM, tools: { "*": false },
        parts: [{ type: "text", text: prompt }],
      });
      if (!reply.parts.some((p) => p.type === "text" && p.text.includes(MESSAGE))) throw new Error("no message in the answer");
    } finally {
      await api.request("DELETE", `/session/${session.id}`);
    }
    return performance.now() - start;
  };
  const result = await alternate("ai_commit", ours, peer, ROUNDS);
  console.log(`commit message: sparkle click to the filled box ${result.oursMedian.toFixed(0)} ms, ` +
    `session create + message + delete from node ${result.peerMedian.toFixed(0)} ms, ` +
    `${(result.oursMedian - result.peerMedian).toFixed(0)} ms added, ${result.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
}

// Quitting with work running: eight shells running long commands and opencode busy on a slow answer, from
// the tray's "hub://quit" to the program's exit through the page's quit flow, beside the same program
// ended by app_quit through the dev bridge with no interface flow (the floor). Also the processes of the
// program's tree still running after its exit, which must be 0.
import { join } from "node:path";
import {
  INVOKE, agentHome, cleanupAll, descendants, exeName, gitRepo, launchChromium, opencodeApi, processEnded, run, startHeadless, waitFor,
} from "../../tests/e2e/harness.mjs";
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_BENCH_ROUNDS || 5);
const SHELLS = 8;
const LOOKUP_MS = 180000;
const MODEL = { providerID: "openai", modelID: "fake-model" };

const invoke = async (app, command, args = {}) => {
  const res = await run(INVOKE, [app.url, command, JSON.stringify(args)], { timeoutMs: 120000 });
  if (res.code !== 0) throw new Error(`${command}: ${res.stderr.trim()}`);
  return res.stdout.trim() ? JSON.parse(res.stdout) : null;
};

const fake = await startFakeLlm();
let left = 0;
try {
  const browser = await launchChromium();
  const { dir } = gitRepo();

  // A program with its workbench open, eight shells each running a long command and opencode answering
  // slowly; answers the program and the processes of its tree.
  const busyProgram = async () => {
    const app = await startHeadless({ home: agentHome(fake, { project: dir }), env: { SHELL: "/bin/bash" } });
    const page = await browser.newPage();
    await page.addInitScript(() => localStorage.setItem("pellmorane:agent.model", JSON.stringify({ providerID: "openai", modelID: "fake-model" })));
    await page.goto(app.url);
    await page.locator(".status-item", { hasText: "opencode" }).waitFor({ timeout: LOOKUP_MS });
    const failed = await page.evaluate(async ([cwd, count]) => {
      for (let i = 0; i < count; i++) {
        const id = `bench-${i}`;
        const channel = new window.__PELLMORANE__.Channel(() => {});
        try {
          await window.__PELLMORANE__.invoke("terminal_spawn", { args: { id, cwd, shell: "bash" }, onEvent: channel });
          await window.__PELLMORANE__.invoke("terminal_write", { id, data: "while :; do sleep 1; done\r" });
        } catch (error) {
          return String(error);
        }
      }
      return null;
    }, [dir, SHELLS]);
    if (failed) throw new Error(failed);
    const api = await opencodeApi(app, dir);
    const session = await api.request("POST", "/session", { title: "bench" });
    await api.request("POST", `/session/${session.id}/prompt_async`, { model: MODEL, parts: [{ type: "text", text: "slow 600 1000" }] });
    await waitFor("opencode busy", async () => {
      const status = await api.request("GET", "/session/status");
      return status?.[session.id]?.type === "busy";
    }, 60000, 200);
    const tree = await waitFor("the shells", () => {
      const all = descendants(app.child.pid);
      return all.filter((pid) => exeName(pid) === "bash").length >= SHELLS ? all : null;
    }, 30000);
    return { app, page, tree };
  };

  // Milliseconds from the request to the program's exit; counts what its tree left running.
  const quitBy = (request) => async () => {
    const { app, page, tree } = await busyProgram();
    const exited = app.exited;
    const start = performance.now();
    await request(app);
    const exit = await exited;
    const took = performance.now() - start;
    if (exit.code !== 0) throw new Error(`exit ${JSON.stringify(exit)}`);
    await page.close();
    // The exit handler kills each group before the program ends; give the kernel a moment to reap.
    await waitFor("the tree to end", () => tree.every(processEnded), 5000, 50).catch(() => {});
    left += tree.filter((pid) => !processEnded(pid)).length;
    return took;
  };

  const result = await alternate(
    "quit",
    quitBy((app) => invoke(app, "plugin:event|emit_to", { target: "main", event: "hub://quit", payload: null })),
    quitBy((app) => invoke(app, "app_quit").catch(() => null)), // the answer may not arrive before the exit
    ROUNDS,
  );
  console.log(`quit with ${SHELLS} busy shells and opencode busy: hub://quit ${result.oursMedian.toFixed(0)} ms, app_quit ${result.peerMedian.toFixed(0)} ms, ${result.ratioText}, processes left ${left}`);
  if (left !== 0) process.exitCode = 1;
} finally {
  await cleanupAll();
  await fake.close();
}

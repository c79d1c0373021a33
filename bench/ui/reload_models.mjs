// "Recargar modelos" with no agent working, in Chromium against the real program headless and its real
// opencode: from the click to the accounts page showing the changed provider list, beside POST
// "/global/dispose" then GET "/config/providers" sent by node to the same opencode. Every turn first stores
// or removes an OpenCode Go key through opencode's own API (as a sign-in from the terminal would), so each
// side must really read opencode's accounts anew. A side's n-th turn makes the same change as the other's
// (the key stored on even turns, removed on odd ones), whichever went first, and every turn ends with the
// page showing opencode's accounts as they are.
import { startFakeLlm } from "../../tests/fixtures/fake_llm.mjs";
import { agentHome, cleanupAll, gitRepo, opencodeApi, openWorkbench, startHeadless } from "../../tests/e2e/harness.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_RELOAD_ROUNDS ?? 7);
const WAIT_MS = Number(process.env.PELLMORANE_RELOAD_WAIT_MS ?? 120000);
const LOOKUP_MS = 150000;

const fake = await startFakeLlm();
try {
  const { dir: project } = gitRepo();
  const home = agentHome(fake, { project });
  const app = await startHeadless({ home });
  const { page } = await openWorkbench(app, LOOKUP_MS);
  await page.keyboard.press("Control+Shift+P");
  await page.locator(".quick-input input").fill(">Cuentas de IA: conectar");
  await page.locator(".quick-row", { hasText: "Cuentas de IA: conectar ChatGPT" }).first().click();
  await page.locator(".accounts-list").waitFor({ timeout: LOOKUP_MS });
  const api = await opencodeApi(app, project);
  let present = false;
  const toggle = async () => {
    present = !present;
    if (present) await api.request("PUT", "/auth/opencode-go", { type: "api", key: "sk-bench-go" });
    else await api.request("DELETE", "/auth/opencode-go");
    return present;
  };
  // Until the page lists OpenCode Go, or no longer does.
  const pageShows = (listed) => page.waitForFunction((wanted) => {
    const text = document.querySelector(".accounts-list")?.textContent ?? "";
    const shown = text.includes("OpenCode Go");
    return wanted ? shown && !text.includes("sin modelos disponibles") : !shown;
  }, listed, { timeout: WAIT_MS, polling: 50 });
  // The change a side's next turn makes (true: the key stored), and, untimed, the accounts as they were
  // before it, seen by the page as well.
  const turns = { ours: 0, peer: 0 };
  const change = async (side) => {
    const want = turns[side]++ % 2 === 0;
    if (present === want) {
      await toggle();
      await api.request("POST", "/global/dispose");
      await pageShows(present);
    }
    await toggle();
    return want;
  };

  const ours = async () => {
    const want = await change("ours");
    return page.evaluate(([listed, wait]) => new Promise((resolve, reject) => {
      const button = [...document.querySelectorAll(".accounts-page button")].find((b) => b.textContent.includes("Recargar modelos"));
      if (!button) return reject(new Error("no reload button"));
      const start = performance.now();
      button.click();
      const look = () => {
        const text = document.querySelector(".accounts-list")?.textContent ?? "";
        const shown = text.includes("OpenCode Go");
        if (listed ? shown && !text.includes("sin modelos disponibles") : !shown) resolve(performance.now() - start);
        else if (performance.now() - start > wait) reject(new Error(`the page never ${listed ? "listed" : "dropped"} OpenCode Go: ${text}`));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }), [want, WAIT_MS]);
  };
  const peer = async () => {
    const want = await change("peer");
    const start = performance.now();
    await api.request("POST", "/global/dispose");
    const answer = await api.request("GET", "/config/providers");
    const ms = performance.now() - start;
    const listed = answer.providers.some((p) => p.id === "opencode-go");
    if (listed !== want) throw new Error(`opencode ${listed ? "still lists" : "does not list"} OpenCode Go`);
    // The page follows opencode's dispose on its own: the turn ends once it shows the change too (untimed).
    await pageShows(want);
    return ms;
  };
  const result = await alternate("reload_models", ours, peer, ROUNDS);
  console.log(`reload models, no agent working: click to the changed provider list on the page ${result.oursMedian.toFixed(0)} ms, ` +
    `dispose + GET /config/providers from node ${result.peerMedian.toFixed(0)} ms, ${result.ratioText}`);
} finally {
  await cleanupAll();
  await fake.close();
}

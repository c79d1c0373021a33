// An agent's action reaching the open page "Control de la PC", in Chromium against the real program
// headless (run on a desktop of its own): from the answer of an MCP tools/call (the official SDK client, on
// the endpoint opencode was given) to its row painted in "Qué hizo el agente", beside that tools/call's
// round trip alone. Each round calls a tool name of its own, so every row is new.
import { cleanupAll, openWorkbench, paletteCommand } from "../../tests/e2e/harness.mjs";
import { startPhoneProgram } from "../../tests/remote/phone_harness.mjs";
import { connect, desktopEndpoint } from "../../tests/desktop/mcp_harness.mjs";
import { alternate } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_PC_ROUNDS ?? 9);
const LOOKUP_MS = 150000;

let app;
try {
  app = await startPhoneProgram({ enabled: true });
  const { endpoint } = await desktopEndpoint(app);
  await app.invoke("desktop_update", { patch: { enabled: true } });
  const { page } = await openWorkbench({ url: app.bridge }, LOOKUP_MS);
  await paletteCommand(page, "Control de la PC (el agente usa apps y tu Chrome)");
  await page.locator(".desktop-page .pill", { hasText: "Activado" }).waitFor();
  const client = await connect(endpoint);

  let round = 0;
  // A tool the endpoint does not have: refused, and logged as "<name> falló" like any other action.
  const call = async () => {
    const tool = `nada${round++}`;
    const result = await client.callTool({ name: tool, arguments: {} });
    if (!result.isError) throw new Error(`${tool} was not refused`);
    return `${tool} falló`;
  };
  // The page watches every frame from before the call, and keeps the time its row is first painted.
  const ours = async () => {
    const summary = `nada${round} falló`;
    await page.evaluate((text) => {
      window.__painted = null;
      const look = () => {
        if (document.querySelector(".desktop-activity-list li .desktop-activity-text")?.textContent === text) {
          window.__painted = performance.timeOrigin + performance.now();
        } else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, summary);
    await call();
    const answered = performance.timeOrigin + performance.now();
    const painted = await (await page.waitForFunction(() => window.__painted, null, { timeout: 60000 })).jsonValue();
    return Math.max(0, painted - answered);
  };
  const peer = async () => {
    const start = performance.now();
    await call();
    return performance.now() - start;
  };
  const result = await alternate("pc_activity", ours, peer, ROUNDS);
  await client.close();
  console.log(`PC activity: tools/call answered to its row painted ${result.oursMedian.toFixed(1)} ms, ` +
    `tools/call round trip alone ${result.peerMedian.toFixed(1)} ms, ${result.ratioText}`);
} finally {
  await cleanupAll();
  await app?.fake.close();
}

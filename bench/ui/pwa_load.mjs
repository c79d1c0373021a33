// The phone app's first load beside an outside phone client's, on one running program (phone access on,
// opencode up behind the fake LLM, one project with a few sessions): each load in a fresh browser context
// (nothing cached) of the same Chromium as a 390x844 touch phone. Ours: the pairing link, to the first
// session row drawn. The peer: opencode's own web client, served by the same opencode the program runs (its
// address and credentials from server_config), to its first screen, the session search and list drawn
// (it lists a project's sessions only once the project is added in it, so its first screen asks the
// server less than ours). Per load also the bytes the page's own files took on the wire. Rounds alternate
// the two sides; the median ratio is printed. Also the phone app's files as built, raw and compressed.
// Neither page may reach past loopback: any other address is refused in the browser.
//   PELLMORANE_BUILD_DIR=build node bench/ui/pwa_load.mjs
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { ROOT, cleanupAll, launchChromium, startPhoneApp, waitFor } from "../../tests/e2e/harness.mjs";
import { alternate, median } from "../side_by_side.mjs";

const ROUNDS = Number(process.env.PELLMORANE_PWA_ROUNDS ?? 9);
const SESSIONS = 5;
const FILE_TYPES = new Set(["document", "script", "stylesheet", "image", "font", "manifest"]);

// What the phone loads before its first screen: pwa.html and the files it names (the lazy views are not).
function builtFirstLoad() {
  const dist = join(ROOT, "dist-pwa");
  const html = readFileSync(join(dist, "pwa.html"), "utf8");
  const named = [...html.matchAll(/(?:src|href)="\/([^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  const files = ["pwa.html", ...named];
  const code = Buffer.concat(files.map((f) => readFileSync(join(dist, f))));
  const lazy = readdirSync(join(dist, "assets")).filter((f) => /\.(?:js|css)$/.test(f) && !named.includes(`assets/${f}`))
    .reduce((sum, f) => sum + statSync(join(dist, "assets", f)).size, 0);
  return { files, raw: code.length, gzip: gzipSync(code, { level: 9 }).length, brotli: brotliCompressSync(code).length, lazy };
}

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

const app = await startPhoneApp({ env: { PELLMORANE_LOG: "warn" } });
try {
  await waitFor("opencode behind /oc/", async () => {
    try { return (await app.request("GET", "/oc/session", { timeoutMs: 3000 })).status === 200; } catch { return false; }
  }, 240000, 300);
  for (let i = 0; i < SESSIONS; i++) {
    const made = await app.request("POST", "/oc/session", { body: { title: `Sesión ${i + 1}` } });
    if (made.status !== 200) throw new Error(`session: ${made.status} ${made.text}`);
  }
  const browser = await launchChromium();
  const opencode = await app.invoke("server_config");
  const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 };
  const loopback = (url) => ["127.0.0.1", "localhost", "[::1]"].includes(new URL(url).hostname);

  // One load in a context of its own: ms from navigation to `selector` and the wire bytes of the files.
  const load = async (url, selector, contextOptions) => {
    const context = await browser.newContext(contextOptions);
    await context.route((url) => /^(https?|wss?):/.test(url.protocol) && !loopback(url.href), (route) => route.abort());
    try {
      const page = await context.newPage();
      await page.addInitScript((wanted) => {
        const look = () => {
          if (document.querySelector(wanted)) window.__shownAt = performance.now();
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }, selector);
      const sizes = [];
      page.on("requestfinished", (request) => {
        if (FILE_TYPES.has(request.resourceType())) sizes.push(request.sizes().then((s) => s.responseBodySize + s.responseHeadersSize));
      });
      await page.goto(url);
      await page.waitForFunction(() => typeof window.__shownAt === "number", null, { timeout: 120000 });
      const ms = await page.evaluate(() => window.__shownAt);
      const bytes = (await Promise.all(sizes)).reduce((a, b) => a + b, 0);
      return { ms, bytes };
    } finally {
      await context.close();
    }
  };

  const phoneBytes = [];
  const peerBytes = [];
  const phone = async () => {
    const { ms, bytes } = await load(app.link, ".pwa-row", PHONE);
    phoneBytes.push(bytes);
    return ms;
  };
  const peer = async () => {
    const { ms, bytes } = await load(`${opencode.url.replace(/\/$/, "")}/`, 'input[placeholder="Search sessions"]',
      { ...PHONE, httpCredentials: { username: opencode.username, password: opencode.password } });
    peerBytes.push(bytes);
    return ms;
  };
  const result = await alternate("pwa_load", phone, peer, ROUNDS);
  const built = builtFirstLoad();
  console.log(`first load to the sessions drawn: phone app median ${result.oursMedian.toFixed(0)} ms, worst ${Math.max(...result.ours).toFixed(0)} ms; ` +
    `opencode's web client to its first screen median ${result.peerMedian.toFixed(0)} ms; ${result.ratioText} (goal: phone <= 1500 ms on loopback)`);
  console.log(`first load on the wire (the page's files, as served): phone app ${kib(median(phoneBytes))}, opencode's web client ${kib(median(peerBytes))}`);
  console.log(`phone app first-load files (${built.files.join(", ")}): ${kib(built.raw)} raw, ${kib(built.gzip)} gzip, ${kib(built.brotli)} Brotli ` +
    `(goal: <= 250 KB compressed); lazy views ${kib(built.lazy)} raw, not in the first load`);
} finally {
  await cleanupAll();
  await app.llm.close();
}

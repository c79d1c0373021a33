// The program in headless mode, driven by real Chromium through its dev bridge.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { renameSync, existsSync } from "node:fs";
import { join } from "node:path";
import { INVOKE, ROOT, TESTHOST, run, startHeadless, launchChromium, cleanupAll } from "./harness.mjs";

after(cleanupAll);

function raw(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, headers, method: "GET" }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

async function bridgeCheck(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => document.title.startsWith("bridge-check "), null, { timeout: 20000 });
  return JSON.parse(await page.locator("#result").textContent());
}

test("the page renders from the embedded files alone", async () => {
  const dist = join(ROOT, "ui/dist");
  const away = join(ROOT, "ui/dist.e2e-away");
  const moved = existsSync(dist);
  if (moved) renameSync(dist, away);
  try {
    const app = await startHeadless();
    const browser = await launchChromium();
    const page = await browser.newPage();
    // Only the program's own files count: the boot's readiness probes of opencode may fail while it starts.
    const origin = new URL(app.url).origin;
    const own = (url) => new URL(url).origin === origin;
    const failed = [];
    page.on("requestfailed", (r) => { if (own(r.url())) failed.push(r.url()); });
    page.on("response", (r) => { if (own(r.url()) && r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
    await page.goto(app.url);
    await page.waitForFunction(() => document.querySelector("#root")?.childElementCount > 0, null, { timeout: 20000 });
    assert.equal(await page.title(), "PellMorane");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "es");
    assert.equal(await page.evaluate(() => typeof window.__PELLMORANE__?.invoke), "function");
    assert.deepEqual(failed, []);
  } finally {
    if (moved) renameSync(away, dist);
  }
});

test("bridge: a command round-trips, a listener gets an event, a channel keeps order, a long reply comes whole", async () => {
  const app = await startHeadless({ bin: TESTHOST });
  const browser = await launchChromium();
  const page = await browser.newPage();
  const result = await bridgeCheck(page, `${app.origin}/bridge-check.html?key=${app.key}&channel=1&long=1`);
  assert.equal(await page.title(), "bridge-check ok", JSON.stringify(result));
  assert.equal(result.version, "0.2.0");
  assert.deepEqual(result.checks.map((c) => [c.name, c.ok]), [["bridge", true], ["version", true], ["event", true], ["channel", true],
    ["long", true]]);
  assert.equal(result.channelReceived, 200);
});

test("the address is printed once the program is set up, so its first call finds every state", async () => {
  const app = await startHeadless({ bin: TESTHOST, args: ["--setup-ms", "1500"] });
  const answer = await run(INVOKE, [app.url, "probe_setup", "{}"]);
  assert.equal(answer.code, 0, answer.stderr);
  assert.equal(answer.stdout.trim(), "true");
});

test("requests without the key, from a foreign origin or for a foreign host are refused", async () => {
  const app = await startHeadless();
  const cases = [
    { name: "no key", path: "/", headers: {}, status: 403 },
    { name: "wrong key", path: "/?key=00", headers: {}, status: 403 },
    { name: "key", path: `/?key=${app.key}`, headers: {}, status: 200 },
    { name: "key header", path: "/index.html", headers: { "x-pellmorane-key": app.key }, status: 200 },
    { name: "key cookie", path: "/index.html", headers: { cookie: `pellmorane_key=${app.key}` }, status: 200 },
    { name: "foreign origin", path: `/?key=${app.key}`, headers: { origin: "http://evil.example" }, status: 403 },
    { name: "own origin", path: `/?key=${app.key}`, headers: { origin: app.origin }, status: 200 },
    { name: "foreign host", path: `/?key=${app.key}`, headers: { host: `evil.example:${app.port}` }, status: 403 },
    { name: "localhost name", path: `/?key=${app.key}`, headers: { host: `localhost:${app.port}` }, status: 403 },
    { name: "socket without key", path: "/__pellmorane/ws", headers: { connection: "Upgrade", upgrade: "websocket", "sec-websocket-version": "13", "sec-websocket-key": "dGhlIHNhbXBsZSBub25jZQ==" }, status: 403 },
    { name: "unknown path", path: `/nope?key=${app.key}`, headers: {}, status: 404 },
    { name: "dot segments", path: `/assets/../index.html?key=${app.key}`, headers: {}, status: 404 },
    { name: "encoded separator", path: `/assets%2f..%2findex.html?key=${app.key}`, headers: {}, status: 404 },
    { name: "encoded dots", path: `/%2e%2e/index.html?key=${app.key}`, headers: {}, status: 404 },
  ];
  for (const c of cases) {
    const res = await raw(app.port, c.path, c.headers);
    assert.equal(res.status, c.status, c.name);
    if (c.status === 200) {
      assert.match(res.headers["content-security-policy"], /script-src 'self'/, c.name);
      assert.match(res.headers["content-type"], /^text\/html/, c.name);
    }
  }
  const page = await raw(app.port, `/?key=${app.key}`);
  assert.match(page.headers["set-cookie"][0], /SameSite=Strict/);
  assert.match(page.headers["set-cookie"][0], /HttpOnly/);
});

test("an inline script injected into the page does not run", async () => {
  const app = await startHeadless();
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(app.url);
  const outcome = await page.evaluate(() => new Promise((resolve) => {
    let violation = null;
    document.addEventListener("securitypolicyviolation", (e) => { violation = e.violatedDirective; });
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.head.appendChild(script);
    setTimeout(() => resolve({ ran: window.__inlineRan === true, violation }), 300);
  }));
  assert.equal(outcome.ran, false);
  assert.match(outcome.violation ?? "", /^script-src/);
});

// One session followed and steered from the phone app: Chromium as a 390x844 touch phone against the headless
// program with phone access on, real opencode behind the fake LLM (bash asks for permission): a new session's
// answer streaming in, answers drawn as outside text, a permission allowed from a notice's link and one
// refused with a reason, a question answered, a busy session stopped, tool calls and the plan, and dictation
// through tests/voice's fake transcription service with Chromium's fake microphone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { cleanupAll, launchChromium, openPhone, startFakeTranscriber, startPhoneApp, waitFor } from "./harness.mjs";

const OPENCODE_MS = 150000;
const ANSWER_MS = 120000;
let app;
let browser;
let phone;
let phoneErrors;

before(async () => {
  app = await startPhoneApp({ permission: { bash: "ask" }, env: { PELLMORANE_LOG: "warn" } });
  browser = await launchChromium();
  await waitFor("opencode behind /oc/", async () => {
    try { return (await app.request("GET", "/oc/session", { timeoutMs: 3000 })).status === 200; } catch { return false; }
  }, OPENCODE_MS, 300);
  ({ page: phone, errors: phoneErrors } = await openPhone(app.link, { browser }));
});

after(async () => {
  await cleanupAll();
  await app?.llm.close();
});

const oc = (method, path, body) => app.oc(method, path, { body });
const newSession = async (title) => (await oc("POST", "/session", { title })).id;
const prompt = (id, text) => oc("POST", `/session/${id}/prompt_async`, { parts: [{ type: "text", text }] });
// The link an attention notice carries.
const noticeLink = (id) => `http://localhost:${app.port}/?p=${encodeURIComponent(app.project)}&s=${encodeURIComponent(id)}`;
const pending = async (kind, id) => (await oc("GET", `/${kind}`)).filter((r) => r.sessionID === id);
const lastAnswer = (page) => page.locator(".pwa-msg-assistant").last();
const composer = (page) => page.locator(".pwa-composer-field");
const send = async (page, text) => {
  await composer(page).fill(text);
  await page.locator(".pwa-composer button", { hasText: "Enviar" }).tap();
};

test("a prompt from the phone starts a session in the project and its answer shows as it streams", async () => {
  const project = phone.locator(".pwa-project").first();
  await project.locator("button", { hasText: "Nueva sesión" }).tap({ timeout: OPENCODE_MS });
  await phone.locator(".pwa-session h1", { hasText: "Nueva sesión" }).waitFor();
  // Every text the answer showed, as the page drew it.
  await phone.evaluate(() => {
    window.__drawn = [];
    new MutationObserver(() => {
      const answers = document.querySelectorAll(".pwa-msg-assistant");
      const text = answers[answers.length - 1]?.textContent ?? "";
      if (text && window.__drawn.at(-1) !== text) window.__drawn.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await send(phone, "slow 10 400");
  const id = await waitFor("the new session in the address", async () => new URL(phone.url()).searchParams.get("s"), 60000, 100);
  await lastAnswer(phone).getByText("s9", { exact: false }).waitFor({ timeout: ANSWER_MS });
  const whole = "s0 s1 s2 s3 s4 s5 s6 s7 s8 s9";
  assert.equal((await lastAnswer(phone).textContent()).trim(), whole);
  const partial = (await phone.evaluate(() => window.__drawn)).map((t) => t.trim()).filter((t) => t && t !== whole);
  // Part of the answer was on the screen before the rest came (a loaded machine may bunch tokens, so one
  // such moment is what is asked).
  assert.ok(partial.length >= 1, `the answer appeared whole, not as it streamed: ${JSON.stringify(partial)}`);
  for (const text of partial) assert.ok(whole.startsWith(text), `"${text}" is not a beginning of the answer`);
  assert.equal(await phone.locator(".pwa-msg-user").last().textContent(), "slow 10 400");
  await phone.locator(".pwa-session-head .pwa-badge", { hasText: "Lista" }).waitFor({ timeout: ANSWER_MS });
  const [session] = (await oc("GET", "/session")).filter((s) => s.id === id);
  assert.equal(session.directory, app.project);

  // Back in the list, the session is there, titled by opencode.
  await phone.locator(".pwa-back").tap();
  await phone.locator(`.pwa-row[data-session="${id}"]`).waitFor({ timeout: 60000 });
});

test("answers are drawn as outside text: no run button, no remote image, no script", async () => {
  const id = await newSession("Texto de afuera");
  const asked = [];
  const record = (request) => asked.push(request.url());
  phone.on("request", record);
  await phone.goto(noticeLink(id));
  await phone.locator(".pwa-session").waitFor({ timeout: 60000 });
  await send(phone, "say Mirá **esto** ![logo](http://127.0.0.1:9/logo.png) <img src=\"http://127.0.0.1:9/x.png\" onerror=\"window.__ran=1\"><script>window.__ran=2</script>\n\n```bash\nrm -rf /tmp/nada\n```\n");
  await lastAnswer(phone).locator("strong", { hasText: "esto" }).waitFor({ timeout: ANSWER_MS });
  const answer = lastAnswer(phone);
  await answer.locator("pre", { hasText: "rm -rf /tmp/nada" }).waitFor();
  assert.equal(await answer.locator("img, script").count(), 0);
  // Both remote images, markdown's and raw HTML's, are links to their address instead.
  assert.deepEqual(await answer.locator("a.md-remote-image").evaluateAll((links) => links.map((a) => a.getAttribute("href"))),
    ["http://127.0.0.1:9/logo.png", "http://127.0.0.1:9/x.png"]);
  assert.equal(await answer.locator("button", { hasText: "Ejecutar" }).count(), 0);
  assert.equal(await answer.locator("button", { hasText: "Copiar" }).count(), 1);
  assert.equal(await phone.evaluate(() => window.__ran), undefined);
  phone.off("request", record);
  assert.deepEqual(asked.filter((url) => url.includes("127.0.0.1:9")), []);
});

test("an answer holding the app's own class names draws inside its box, fixed to nothing", async () => {
  const id = await newSession("Disfrazada");
  const errorsBefore = phoneErrors.length;
  // The screen view's style sheet is in the page once it has been opened, and it stays there.
  await phone.goto(`http://localhost:${app.port}/`);
  await phone.locator(".pwa-tabs button", { hasText: "PC" }).tap({ timeout: 60000 });
  await phone.locator("button", { hasText: "Ver y manejar la pantalla" }).tap({ timeout: 60000 });
  await phone.locator(".pwa-screen-head h2", { hasText: "Pantalla de la PC" }).waitFor({ timeout: 60000 });
  await phone.locator(".pwa-screen-head button", { hasText: "Volver" }).tap();
  await phone.locator(".pwa-tabs button", { hasText: "Sesiones" }).tap();
  await phone.locator(`.pwa-row[data-session="${id}"]`).tap({ timeout: 60000 });
  await phone.locator(".pwa-session").waitFor({ timeout: 60000 });
  const rules = await phone.evaluate(() => [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
    .map((rule) => rule.selectorText).filter((selector) => selector === ".pwa-live" || selector === ".pwa-tabs"));
  assert.deepEqual(rules.sort(), [".pwa-live", ".pwa-tabs"]);

  await send(phone, "say Antes\n\n" +
    '<div class="pwa-tabs" id="root"><a href="http://127.0.0.1:9/">Sesiones</a><a href="http://127.0.0.1:9/">PC</a></div>\n\n' +
    '<div class="pwa-live pwa-app"><div class="pwa-live-head"><a class="pwa-primary" href="http://127.0.0.1:9/">Sesión vencida · Volvé a vincular acá</a></div></div>\n\n' +
    "Después");
  const answer = lastAnswer(phone);
  await answer.getByText("Después").waitFor({ timeout: ANSWER_MS });
  await phone.locator(".pwa-session-head .pwa-badge", { hasText: "Lista" }).waitFor({ timeout: ANSWER_MS });
  const drawn = await answer.locator(".pwa-md").evaluate((box) => {
    const outer = box.getBoundingClientRect();
    const inside = (r) => r.left >= outer.left - 0.5 && r.right <= outer.right + 0.5 && r.top >= outer.top - 0.5 && r.bottom <= outer.bottom + 0.5;
    return {
      contain: getComputedStyle(box).contain,
      elements: [...box.querySelectorAll("*")].map((el) => ({
        what: `${el.localName} «${el.textContent.slice(0, 40)}»`,
        inside: inside(el.getBoundingClientRect()),
        position: getComputedStyle(el).position,
        named: el.getAttributeNames().filter((name) => name === "class" || name === "id"),
      })),
    };
  });
  const texts = drawn.elements.map((e) => e.what).join(", ");
  assert.match(texts, /Sesión vencida/);
  for (const element of drawn.elements) {
    assert.equal(element.inside, true, `${element.what} lies outside the answer`);
    assert.equal(element.position, "static", `${element.what} is ${element.position}`);
    assert.deepEqual(element.named, [], element.what);
  }
  // And should a class ever get through, the box still holds what it draws.
  assert.match(drawn.contain, /paint/);
  // The composer is still the composer: what is drawn at its middle is its own.
  const composerOnTop = await composer(phone).evaluate((field) => {
    const r = field.getBoundingClientRect();
    return field.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  });
  assert.equal(composerOnTop, true);
  assert.equal(await phone.locator(".pwa-live").count(), 0);
  // The app loaded, the screen and session views and this answer ran under the page's policy without a
  // refusal. (An answer with event-handler attributes is refused while it is cleaned: Chromium reports
  // those even in the sanitiser's inert document, which is the policy doing its work.)
  assert.deepEqual(phoneErrors.slice(errorsBefore).filter((e) => e.includes("Content Security Policy")), []);
});

test("a permission asked while the phone is away is allowed from the notice's link, and the tool runs", async () => {
  const id = await newSession("Permiso desde el aviso");
  await prompt(id, "bash echo hola-telefono");
  await waitFor("the permission request", async () => (await pending("permission", id)).length > 0, ANSWER_MS, 300);
  await phone.goto(noticeLink(id));
  const card = phone.locator(".pwa-permission");
  await card.locator("h2", { hasText: "Quiere ejecutar un comando" }).waitFor({ timeout: 60000 });
  assert.match(await card.locator("pre").textContent(), /echo hola-telefono/);
  await phone.locator(".pwa-session-head .pwa-badge", { hasText: "Espera tu respuesta" }).waitFor();
  await card.locator("button", { hasText: "Permitir" }).tap();
  await card.waitFor({ state: "detached" });
  const tool = phone.locator('.pwa-tool[data-tool="bash"]');
  await tool.and(phone.locator(".pwa-tool-completed")).waitFor({ timeout: ANSWER_MS });
  assert.match(await tool.locator(".pwa-tool-target").textContent(), /echo hola-telefono/);
  await tool.locator("summary").tap();
  await tool.locator("pre", { hasText: "hola-telefono" }).waitFor();
  await lastAnswer(phone).getByText("listo").waitFor({ timeout: ANSWER_MS });
  // opencode ran it.
  const parts = (await oc("GET", `/session/${id}/message`)).flatMap((m) => m.parts);
  const bash = parts.find((p) => p.type === "tool" && p.tool === "bash");
  assert.equal(bash.state.status, "completed");
  assert.match(bash.state.output, /hola-telefono/);
  assert.deepEqual(await pending("permission", id), []);
});

test("a permission refused with a reason: the agent gets the reason and the command doesn't run", async () => {
  const id = await newSession("Permiso rechazado");
  await phone.goto(noticeLink(id));
  await phone.locator(".pwa-session").waitFor({ timeout: 60000 });
  await send(phone, "bash echo no-debe-correr");
  const card = phone.locator(".pwa-permission");
  await card.locator("button", { hasText: "Rechazar" }).tap({ timeout: ANSWER_MS });
  await card.locator("input").fill("usá printf en su lugar");
  await card.locator("button", { hasText: "Rechazar" }).tap();
  await card.waitFor({ state: "detached" });
  await phone.locator('.pwa-tool[data-tool="bash"].pwa-tool-error').waitFor({ timeout: ANSWER_MS });
  const told = await waitFor("the reason in the model's next request", () =>
    app.llm.requests.find((r) => r.prompt === "bash echo no-debe-correr" && r.toolResults.some((t) => t.includes("usá printf en su lugar"))), ANSWER_MS, 200);
  assert.ok(told);
  const bash = (await oc("GET", `/session/${id}/message`)).flatMap((m) => m.parts).find((p) => p.tool === "bash");
  assert.equal(bash.state.status, "error");
});

test("a question is answered from the phone", async () => {
  const id = await newSession("Pregunta");
  await prompt(id, "question");
  await phone.goto(noticeLink(id));
  const card = phone.locator(".pwa-question");
  await card.getByText("¿Seguimos?").waitFor({ timeout: ANSWER_MS });
  const answer = card.locator("button", { hasText: "Responder" });
  assert.equal(await answer.isDisabled(), true);
  await card.locator(".pwa-option", { hasText: "Sí" }).tap();
  await answer.tap();
  await card.waitFor({ state: "detached" });
  await lastAnswer(phone).getByText("gracias").waitFor({ timeout: ANSWER_MS });
  assert.deepEqual(await pending("question", id), []);
});

test("a busy session is stopped from the phone", async () => {
  const id = await newSession("Para frenar");
  await phone.goto(noticeLink(id));
  await phone.locator(".pwa-session").waitFor({ timeout: 60000 });
  await send(phone, "slow 400 200");
  await lastAnswer(phone).getByText("s1", { exact: false }).waitFor({ timeout: ANSWER_MS });
  await phone.locator(".pwa-session-head .pwa-badge", { hasText: "Trabajando" }).waitFor();
  await phone.locator(".pwa-composer button", { hasText: "Detener" }).tap();
  await phone.locator(".pwa-msg-stopped", { hasText: "Detenido" }).waitFor({ timeout: 60000 });
  await phone.locator(".pwa-session-head .pwa-badge", { hasText: "Lista" }).waitFor({ timeout: 60000 });
  assert.equal(await phone.locator(".pwa-composer button", { hasText: "Detener" }).count(), 0);
  assert.equal((await oc("GET", "/session/status"))[id], undefined);
});

test("tool calls show as one line each, and the plan as a list", async () => {
  const id = await newSession("Con plan");
  const todos = [
    { id: "1", content: "Leer el código", status: "completed", priority: "high" },
    { id: "2", content: "Arreglar el login", status: "in_progress", priority: "high" },
    { id: "3", content: "Probar", status: "pending", priority: "medium" },
  ];
  await phone.goto(noticeLink(id));
  await phone.locator(".pwa-session").waitFor({ timeout: 60000 });
  await send(phone, `tool todowrite ${JSON.stringify({ todos })}`);
  const plan = phone.locator(".pwa-plan");
  await plan.locator("summary", { hasText: "Plan 1/3" }).waitFor({ timeout: ANSWER_MS });
  assert.match(await plan.locator("summary").textContent(), /Arreglar el login/);
  await plan.locator("summary").tap();
  assert.deepEqual(await plan.locator("li").allTextContents(), ["✓ Leer el código", "▸ Arreglar el login", "○ Probar"]);
  const line = phone.locator('.pwa-tool[data-tool="todowrite"]');
  await line.locator(".pwa-tool-verb", { hasText: "Actualizó el plan" }).waitFor();
  assert.equal(await line.locator(".pwa-tool-target").textContent(), "3 tareas");
  await lastAnswer(phone).getByText("hecho").waitFor({ timeout: ANSWER_MS });
  // Opened again, the plan comes from opencode's own record.
  await phone.reload();
  await phone.locator(".pwa-plan summary", { hasText: "Plan 1/3" }).waitFor({ timeout: 60000 });
});

test("dictation: without transcription on the PC its text shows; with it, the recording becomes the message", async () => {
  const micBrowser = await launchChromium({ args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"] });
  const { page, context } = await openPhone(null, { browser: micBrowser });
  await context.grantPermissions(["microphone"], { origin: `http://localhost:${app.port}` });
  // The pairing link keeps the token in this phone, then the session opens.
  await page.goto(app.link);
  await page.locator(".pwa-project").first().waitFor({ timeout: 60000 });
  const id = await newSession("Dictado");
  await page.goto(noticeLink(id));
  await page.locator(".pwa-session").waitFor({ timeout: 60000 });

  const dictate = async () => {
    await page.locator("button", { hasText: "Dictar" }).tap();
    // A second of sound at least, so the recording holds something.
    await page.locator(".pwa-recording", { hasText: "Grabando 0:01" }).waitFor({ timeout: 30000 });
    await page.locator(".pwa-recording button", { hasText: "Listo" }).tap();
  };
  await dictate();
  await page.locator(".pwa-composer .pwa-note-error", {
    hasText: "Falta configurar la transcripción en la PC: PellMorane → «Conectar el celular» → Audios",
  }).waitFor({ timeout: 60000 });

  const fake = await startFakeTranscriber(join(app.home, "transcriber"));
  await app.invoke("voice_set", { baseUrl: fake.url, model: "whisper-1", language: "es" });
  await composer(page).fill("Anotá esto:");
  await dictate();
  await waitFor("the dictated text in the message box", async () =>
    (await composer(page).inputValue()) === "Anotá esto: hola desde el servicio", 60000, 100);
  const [heard] = fake.requests();
  assert.equal(heard.path, "/audio/transcriptions");
  assert.equal(heard.files.length, 1);
  assert.equal(heard.files[0].contentType, "audio/webm");
  assert.equal(heard.files[0].filename, "audio.webm");
  assert.ok(heard.files[0].size > 0);
  await page.locator(".pwa-composer button", { hasText: "Enviar" }).tap();
  await page.locator(".pwa-msg-user", { hasText: "Anotá esto: hola desde el servicio" }).waitFor({ timeout: ANSWER_MS });
  await lastAnswer(page).getByText("hola, soy el modelo de prueba").waitFor({ timeout: ANSWER_MS });
  await context.close();
});

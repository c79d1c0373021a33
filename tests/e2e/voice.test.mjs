// Voice through the whole program: the settings commands over the dev bridge (the key sealed with the key
// file, as no keyring answers here), a restart, voice_test against the fake transcription service, and the
// phone's "/hub/transcribe" driven by curl with real espeak-ng/sox recordings.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BIN, INVOKE, run, startFakeTranscriber, startProcess, tempHome, cleanupAll } from "./harness.mjs";
import { freePort } from "../remote/phone_harness.mjs";
import { offlineEnv, startFakeLlm, writeOpencodeConfig } from "../fixtures/fake_llm.mjs";

after(cleanupAll);

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

async function startProgram(env) {
  const program = startProcess(BIN, ["--headless"], { env });
  const line = await program.waitForLine(/^dev-bridge /, 60000);
  const bridge = line.slice("dev-bridge ".length);
  return {
    program,
    async invoke(command, args = {}) {
      const res = await run(INVOKE, [bridge, command, JSON.stringify(args)], { timeoutMs: 120000 });
      if (res.code !== 0) throw new Error(`${command}: ${res.stderr.trim()}`);
      return JSON.parse(res.stdout);
    },
  };
}

async function curl(args) {
  const res = await run("curl", ["-sS", "-w", "\n%{http_code}", ...args], { timeoutMs: 120000 });
  const at = res.stdout.lastIndexOf("\n");
  return { status: Number(res.stdout.slice(at + 1)), body: res.stdout.slice(0, at), stderr: res.stderr };
}

test("voice settings survive a restart sealed, voice_test reaches the service, the phone's audio is transcribed", async () => {
  const { home, env: homeEnv } = tempHome();
  const appFolder = join(homeEnv.XDG_DATA_HOME, "com.pellmorane.desktop");
  mkdirSync(appFolder, { recursive: true, mode: 0o700 });
  const port = await freePort();
  const token = "e".repeat(64);
  writeFileSync(join(appFolder, "remote.json"), JSON.stringify({ enabled: true, port, token }));
  // "/hub/info" starts opencode: it gets the fake LLM and stays offline.
  const llm = await startFakeLlm();
  after(() => llm.close());
  // No session bus: the sealing key goes to the key file.
  writeOpencodeConfig(homeEnv.XDG_CONFIG_HOME, llm.port);
  const env = { ...homeEnv, ...offlineEnv(llm.port), DBUS_SESSION_BUS_ADDRESS: "", PELLMORANE_LOG: "warn" };
  const fake = await startFakeTranscriber(join(home, "fake"));

  let app = await startProgram(env);
  assert.deepEqual(await app.invoke("voice_get"), { baseUrl: "", model: "", language: "", keyHint: null, ready: false });
  const key = "sk-e2e-secret-4321";
  const set = await app.invoke("voice_set", { baseUrl: ` ${fake.url}/ `, model: "whisper-1", language: "es", apiKey: key });
  assert.deepEqual(set, { baseUrl: `${fake.url}/`, model: "whisper-1", language: "es", keyHint: "…4321", ready: true });
  const file = join(appFolder, "voice.json");
  const grep = await run("grep", ["-c", key, file]);
  assert.equal(grep.stdout.trim(), "0");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.ok(readFileSync(file, "utf8").endsWith("}"));
  await app.program.stop();

  app = await startProgram(env);
  assert.equal((await app.invoke("voice_get")).keyHint, "…4321");
  assert.equal(await app.invoke("voice_test"), null);
  const tested = fake.requests();
  assert.equal(tested.length, 1);
  assert.deepEqual(tested[0].headers.find(([name]) => name === "Authorization"), ["Authorization", `Bearer ${key}`]);
  assert.equal(tested[0].path, "/audio/transcriptions");
  assert.equal(tested[0].files[0].filename, "audio.wav");

  // Real recordings: espeak-ng speaks, sox turns the WAV into OGG Vorbis and FLAC.
  const wav = join(home, "voz.wav");
  assert.equal((await run("espeak-ng", ["-v", "es", "-w", wav, "hola, esto es una prueba"])).code, 0);
  const recordings = [["audio/wav", wav, "audio.wav"]];
  for (const [type, ext] of [["audio/ogg", "ogg"], ["audio/flac", "flac"]]) {
    const out = join(home, `voz.${ext}`);
    const converted = await run("sox", [wav, out]);
    assert.equal(converted.code, 0, converted.stderr);
    recordings.push([type, out, `audio.${ext}`]);
  }
  const hub = `http://127.0.0.1:${port}/hub/transcribe`;
  const auth = ["-H", `Authorization: Bearer ${token}`];
  for (const [type, path, filename] of recordings) {
    const reply = await curl([...auth, "-H", `Content-Type: ${type}`, "--data-binary", `@${path}`, hub]);
    assert.equal(reply.status, 200, reply.body + reply.stderr);
    assert.deepEqual(JSON.parse(reply.body), { text: "hola desde el servicio" });
    const [seen] = fake.requests();
    assert.deepEqual(seen.fields, [["model", "whisper-1"], ["response_format", "json"], ["language", "es"]]);
    assert.equal(seen.files.length, 1);
    assert.equal(seen.files[0].filename, filename);
    assert.equal(seen.files[0].contentType, type);
    assert.equal(seen.files[0].sha256, sha256(readFileSync(path)));
  }

  const big = join(home, "big.bin");
  writeFileSync(big, Buffer.alloc(26214401, 1));
  const tooBig = await curl([...auth, "-H", "Content-Type: audio/ogg", "--data-binary", `@${big}`, hub]);
  assert.equal(tooBig.status, 413, tooBig.stderr);
  assert.deepEqual(JSON.parse(tooBig.body), { error: "El audio es demasiado grande: el máximo es 25 MiB" });
  assert.equal(fake.requests().length, 0);

  const info = await curl([...auth, `http://127.0.0.1:${port}/hub/info`]);
  assert.equal(info.status, 200, info.body);
  assert.equal(JSON.parse(info.body).voice, true);

  // Nothing listening at the base URL.
  const closed = `http://127.0.0.1:${await freePort()}`;
  await app.invoke("voice_set", { baseUrl: closed, model: "whisper-1", language: "" });
  const answer = await app.invoke("voice_test");
  assert.match(answer, new RegExp(`^No se pudo conectar con ${closed.replace(/[.]/g, "\\.")}: .+`));
  assert.equal((await app.invoke("voice_get")).keyHint, "…4321");

  // Not set up any more: the phone gets 409 and the service nothing.
  await app.invoke("voice_set", { baseUrl: fake.url, model: "  ", language: "" });
  const unset = await curl([...auth, "-H", "Content-Type: audio/wav", "--data-binary", `@${wav}`, hub]);
  assert.equal(unset.status, 409);
  assert.deepEqual(JSON.parse(unset.body), { error: "Falta configurar la transcripción en la PC: PellMorane → «Conectar el celular» → Audios" });
  assert.equal(fake.requests().length, 0);
});

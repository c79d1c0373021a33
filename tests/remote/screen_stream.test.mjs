// The program headless with phone access on, on a desktop of its own (run under tests/desktop-session.sh):
// desktop control switched on from the phone, the pattern fixture on the screen, and the stream watched by
// the C++ phone client, its H.264 decoded by ffprobe.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { cleanupAll, run } from "../e2e/harness.mjs";
import { startPhoneProgram, waitFor } from "./phone_harness.mjs";

const BUILD = process.env.PELLMORANE_BUILD_DIR;
const CLIENT = join(BUILD, "tests/desktop/stream_client");
const ZOO = join(BUILD, "tests/desktop/zoo_app");

const zoo = spawn(ZOO, ["pattern", "1280x720+0+0"], { stdio: ["pipe", "pipe", "ignore"] });
let app;
after(async () => {
  zoo.kill();
  await cleanupAll();
  await app?.fake.close();
});

test("an H.264 stream of the whole screen decodes unit by unit", async () => {
  app = await startPhoneProgram({ enabled: true });
  // The phone server starts with the program; desktop control is switched on from the phone.
  const switched = await waitFor("desktop control on", async () => {
    try {
      const res = await app.request("POST", "/hub/desktop", { body: { enabled: true }, timeoutMs: 5000 });
      return res.status === 200 && JSON.parse(res.text).enabled === true ? res : false;
    } catch { return false; }
  }, 60000, 300);
  assert.ok(switched);

  const out = join(app.home, "out.h264");
  const watched = await run(CLIENT, ["--port", String(app.port), "--token", app.token, "--mode", "h264", "--seconds", "10", out],
    { timeoutMs: 60000 });
  assert.equal(watched.code, 0, watched.stdout + watched.stderr);
  const summary = JSON.parse(watched.stdout.trim());
  assert.equal(summary.error, null);
  const units = summary.pictures["2"] + summary.pictures["3"];
  assert.ok(units > 10, watched.stdout);
  const last = summary.sessions.at(-1);
  assert.equal(last.format, "h264");

  const probed = await run("ffprobe", ["-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
    "stream=codec_name,nb_read_frames:frame=key_frame", "-of", "json", out], { timeoutMs: 60000 });
  assert.equal(probed.code, 0, probed.stderr);
  const report = JSON.parse(probed.stdout);
  assert.equal(report.streams[0].codec_name, "h264");
  assert.equal(Number(report.streams[0].nb_read_frames), units);
  assert.equal(report.frames[0].key_frame, 1);

  // The session's codec string is the SPS's profile, constraint flags and level.
  const bytes = readFileSync(out);
  const sps = bytes.indexOf(Buffer.from([0, 0, 0, 1, 0x67]));
  assert.ok(sps >= 0);
  const hex = (b) => b.toString(16).padStart(2, "0");
  assert.equal(last.codec, `avc1.${hex(bytes[sps + 5])}${hex(bytes[sps + 6])}${hex(bytes[sps + 7])}`);
});

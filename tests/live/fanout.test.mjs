// Many phones at once on the whole program: 200 listeners on "/hub/events" during a long streamed answer
// of the fake LLM through the real opencode, one of them timed beside a direct subscriber of opencode's
// own event stream. Every phone gets the whole answer, and the timed one keeps up: a stream that wakes
// once per event and phone fell seconds behind, taking more than twice as long after the prompt as the
// direct subscriber to see the answer's events. The bound is that ratio, so a slow machine slows both
// sides alike; bench/live/fanout.mjs prints the delay itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanupAll } from "../e2e/harness.mjs";
import { PhoneStream, newSession, startPhoneProgram, untilRelayFollows } from "../remote/phone_harness.mjs";
import { fanoutRound } from "./listeners.mjs";

const LISTENERS = 200;
const TOKENS = 5000;
// The phone's median time from the prompt to an event over the direct subscriber's.
const MOST_RATIO = 1.5;

let app;
let session;

before(async () => {
  app = await startPhoneProgram({ enabled: true, llmProcess: true });
  session = await newSession(app);
  const probe = new PhoneStream(app.port, "/hub/events", app.token);
  try {
    await probe.until("the head", (p) => p.raw.includes(": ok\n\n"));
    await untilRelayFollows(app, probe);
  } finally {
    probe.close();
  }
});
after(async () => {
  if (app) console.error(app.program.stderr.join("\n"));
  await cleanupAll();
  await app?.fake.close();
});

test(`${LISTENERS} phones get the whole answer and the timed one keeps up with opencode's own stream`, async () => {
  // A short answer first: opencode's first turn in a session does work of its own.
  await fanoutRound(app, session, { listeners: 1, tokens: 50 });
  const round = await fanoutRound(app, session, { listeners: LISTENERS, tokens: TOKENS });
  const report = `time to an event ours ${round.ours?.toFixed(0)} ms, peer ${round.peer?.toFixed(0)} ms; ` +
    `delay p50 ${round.p50?.toFixed(1)} ms, p99 ${round.p99?.toFixed(1)} ms; program CPU ${round.cpu.toFixed(2)} s; ` +
    `matched ${round.matched} of ${round.received}`;
  console.error(report);
  assert.ok(round.deltas.direct >= TOKENS, `opencode sent ${round.deltas.direct} token events`);
  assert.equal(round.deltas.phone, round.deltas.direct, "the timed phone's token events");
  assert.equal(round.deltas.crowd.length, LISTENERS - 1);
  for (const [index, count] of round.deltas.crowd.entries()) assert.equal(count, round.deltas.direct, `phone ${index}`);
  assert.equal(round.matched, round.received, "every event of the timed phone was seen directly");
  assert.ok(round.ours <= MOST_RATIO * round.peer, report);
});

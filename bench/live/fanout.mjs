// Fan-out: one answer of the fake LLM (5,000 tokens as fast as it can) watched by 1, 50 and 200 phones on
// "/hub/events?session=S", one of them timed beside a direct subscriber of opencode's own "/global/event"
// (the peer, reading the stream the relay follows, at the same moment). The listener counts alternate over
// the rounds after a warm-up of each; every round gives the phone's median time from the prompt to an
// event over the direct subscriber's, its delay behind it, and the CPU the program spent until every phone
// had the answer.
//   PELLMORANE_BUILD_DIR=build node bench/live/fanout.mjs
import { cleanupAll } from "../../tests/e2e/harness.mjs";
import { PhoneStream, newSession, startPhoneProgram, untilRelayFollows } from "../../tests/remote/phone_harness.mjs";
import { fanoutRound } from "../../tests/live/listeners.mjs";
import { median } from "../side_by_side.mjs";

const TOKENS = Number(process.env.FANOUT_TOKENS || 5000);
const ROUNDS = Number(process.env.FANOUT_ROUNDS || 3);
const COUNTS = [1, 50, 200];

const ms = (value) => `${value.toFixed(1)} ms`;

async function main() {
  const app = await startPhoneProgram({ enabled: true, llmProcess: true });
  try {
    const session = await newSession(app);
    const probe = new PhoneStream(app.port, "/hub/events", app.token);
    await probe.until("the head", (p) => p.raw.includes(": ok\n\n"));
    await untilRelayFollows(app, probe);
    probe.close();

    const results = new Map(COUNTS.map((count) => [count, []]));
    const round = async (listeners) => {
      const result = await fanoutRound(app, session, { listeners, tokens: TOKENS });
      const complete = result.deltas.phone === result.deltas.direct &&
        result.deltas.crowd.every((count) => count === result.deltas.direct);
      if (!(result.matched > 0)) throw new Error(`${listeners} listeners: no event was matched`);
      return { ...result, complete, ratio: result.ours / result.peer };
    };
    for (const count of COUNTS) await round(count); // warm-up
    for (let i = 0; i < ROUNDS; i++) for (const count of COUNTS) results.get(count).push(await round(count));

    for (const count of COUNTS) {
      const rounds = results.get(count);
      const mid = (pick) => median(rounds.map(pick));
      const complete = rounds.filter((r) => r.complete).length;
      console.log(`fan-out, ${count} listener${count === 1 ? "" : "s"} (${TOKENS} tokens): ` +
        `delay behind opencode's own stream p50 ${ms(mid((r) => r.p50))}, p99 ${ms(mid((r) => r.p99))}; ` +
        `time to an event ours ${ms(mid((r) => r.ours))}, peer ${ms(mid((r) => r.peer))}, ` +
        `median ratio ${mid((r) => r.ratio).toFixed(2)} (${ROUNDS} rounds); ` +
        `program CPU ${mid((r) => r.cpu).toFixed(2)} s per answer (opencode ${mid((r) => r.opencodeCpu).toFixed(2)} s); ` +
        `matched ${mid((r) => r.matched)} of ${mid((r) => r.received)} events, ` +
        `token events ${mid((r) => r.deltas.phone)} = ${mid((r) => r.deltas.direct)} on every phone in ${complete} of ${ROUNDS} rounds`);
    }
  } finally {
    await cleanupAll();
    await app.fake.close();
  }
}

await main();

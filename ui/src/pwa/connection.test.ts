import { afterEach, describe, expect, it } from "vitest";

import { ApiError } from "./api";
import { AWAY_MS, SILENCE_MS, connectHub, type LinkEnvironment, type LinkStatus } from "./connection";
import { subscribeHub, subscribeResync } from "./events";
import { fakePhoneApi } from "./testing/fakeApi";

// One answer of "/hub/events" that the test writes into and ends.
class Stream {
  private controller!: ReadableStreamDefaultController<Uint8Array>;
  readonly response: Response;
  constructor() {
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (this.controller = c) });
    this.response = new Response(body, { status: 200 });
  }
  write(text: string) {
    this.controller.enqueue(new TextEncoder().encode(text));
  }
  end() {
    this.controller.close();
  }
}

type Opening = { path: string; signal: AbortSignal; answer(r: Response | Error): void };

function fakeApi() {
  const openings: Opening[] = [];
  const waiters: Array<() => void> = [];
  const { api } = fakePhoneApi(({ path, init }) =>
    new Promise((resolve, reject) => {
      openings.push({ path, signal: init!.signal!, answer: (r) => (r instanceof Error ? reject(r) : resolve(r)) });
      waiters.splice(0).forEach((w) => w());
    }));
  const nth = async (n: number) => {
    while (openings.length <= n) await new Promise<void>((r) => waiters.push(r));
    return openings[n]!;
  };
  return { api, openings, nth };
}

function fakeEnvironment() {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; callback: () => void }>();
  let wake: ((reason: "online" | "visible" | "hidden") => void) | null = null;
  const env: LinkEnvironment = {
    now: () => now,
    setTimeout(callback, ms) {
      const id = next++;
      timers.set(id, { at: now + ms, callback });
      return id;
    },
    clearTimeout: (id) => void timers.delete(id as number),
    onWake(callback) {
      wake = callback;
      return () => void (wake = null);
    },
  };
  return {
    env,
    advance(ms: number) {
      now += ms;
      for (const [id, timer] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at > now) continue;
        timers.delete(id);
        timer.callback();
      }
    },
    wake: (reason: "online" | "visible" | "hidden") => wake?.(reason),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((c) => c()));

function start() {
  const { api, openings, nth } = fakeApi();
  const time = fakeEnvironment();
  const statuses: LinkStatus[] = [];
  const events: unknown[] = [];
  let resyncs = 0;
  cleanups.push(subscribeHub((e) => events.push(e.data)), subscribeResync(() => void resyncs++));
  const link = connectHub(api, (s) => statuses.push(s), time.env);
  cleanups.push(() => link.stop());
  return { link, openings, nth, time, statuses, events, resyncs: () => resyncs };
}

const HEAD = ": ok\n\n";

describe("the live connection", () => {
  it("goes live on the stream's head, hands events over and turns the PC's resync into a resync", async () => {
    const t = start();
    const first = await t.nth(0);
    expect(first.path).toBe("/hub/events");
    const stream = new Stream();
    first.answer(stream.response);
    stream.write(HEAD);
    await flush();
    expect(t.statuses.at(-1)).toEqual({ state: "live", error: null });
    expect(t.resyncs()).toBe(1);
    stream.write('data: {"type":"session.idle","properties":{"sessionID":"a"},"directory":"/p"}\n\ndata: {"type":"res');
    stream.write('ync"}\n\n: ping\n\n');
    await flush();
    expect(t.events).toEqual([{ type: "session.idle", properties: { sessionID: "a" }, directory: "/p" }]);
    expect(t.resyncs()).toBe(2);
  });

  it("reconnects after the stream ends, with a growing wait while the PC can't be reached, and resyncs on return", async () => {
    const t = start();
    const stream = new Stream();
    (await t.nth(0)).answer(stream.response);
    stream.write(HEAD);
    await flush();
    stream.end();
    await flush();
    expect(t.statuses.at(-1)?.state).toBe("reconnecting");
    t.time.advance(999);
    expect(t.openings).toHaveLength(1);
    t.time.advance(1);
    (await t.nth(1)).answer(new ApiError("Sin conexión con la PC: Failed to fetch", 0));
    await flush();
    expect(t.statuses.at(-1)).toEqual({ state: "reconnecting", error: "Sin conexión con la PC: Failed to fetch" });
    t.time.advance(1999);
    expect(t.openings).toHaveLength(2);
    t.time.advance(1);
    const again = new Stream();
    (await t.nth(2)).answer(again.response);
    again.write(HEAD);
    await flush();
    expect(t.statuses.at(-1)?.state).toBe("live");
    expect(t.resyncs()).toBe(2);
  });

  it("stops for good on 401 with the PC's text", async () => {
    const t = start();
    (await t.nth(0)).answer(new ApiError("token inválido: volvé a escanear el QR desde PellMorane", 401));
    await flush();
    expect(t.statuses.at(-1)).toEqual({ state: "unauthorized", error: "token inválido: volvé a escanear el QR desde PellMorane" });
    t.time.advance(60_000);
    t.time.wake("online");
    expect(t.openings).toHaveLength(1);
  });

  it("drops a line that went silent, and a connection from before a sleep or a network change", async () => {
    const t = start();
    const s0 = new Stream();
    (await t.nth(0)).answer(s0.response);
    s0.write(HEAD);
    await flush();
    t.time.advance(SILENCE_MS);
    const second = await t.nth(1);
    expect(t.openings[0]!.signal.aborted).toBe(true);
    const s1 = new Stream();
    second.answer(s1.response);
    s1.write(HEAD);
    await flush();

    // A short look away keeps the connection; a long one, or a new network, replaces it.
    t.time.wake("hidden");
    t.time.advance(AWAY_MS - 1);
    t.time.wake("visible");
    expect(t.openings).toHaveLength(2);
    t.time.wake("hidden");
    t.time.advance(AWAY_MS);
    t.time.wake("visible");
    await t.nth(2);
    t.time.wake("online");
    await t.nth(3);
    expect(t.openings.slice(0, 3).every((o) => o.signal.aborted)).toBe(true);
  });

  it("follows one session's messages through the query, reconnecting when it changes", async () => {
    const t = start();
    await t.nth(0);
    t.link.follow("ses_1");
    expect((await t.nth(1)).path).toBe("/hub/events?session=ses_1");
    t.link.follow("ses_1");
    expect(t.openings).toHaveLength(2);
    t.link.follow(null);
    expect((await t.nth(2)).path).toBe("/hub/events");
  });
});

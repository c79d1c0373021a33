import { afterEach, expect, it, vi } from "vitest";

import { fakePhoneApi } from "../testing/fakeApi";
import { MSG_KEEPALIVE, MSG_SESSION } from "./frames";
import { ScreenStream } from "./stream";
import { concat, message } from "./testing/frameBytes";

const session = (id: string) =>
  JSON.stringify({ area: { h: 720, w: 1280, x: 0, y: 0 }, format: "jpeg", height: 720, id, version: 1, width: 1280 });

function fakeCanvas(): HTMLCanvasElement {
  return { width: 0, height: 0, dataset: {}, getContext: () => null } as unknown as HTMLCanvasElement;
}

let stream: ScreenStream | null = null;
afterEach(() => stream?.stop());

it("an acknowledgement the PC never answers gives up in time and does not hold back the next stream's", async () => {
  const acks: Array<{ id: string; seq: number; timed: boolean }> = [];
  let opened = 0;
  const { api } = fakePhoneApi(({ path, init = {} }) => {
    if (path === "/hub/desktop/stream/ack") {
      acks.push({ ...JSON.parse(String(init.body)), timed: init.signal instanceof AbortSignal });
      // The first one hangs the way a lost connection does; the rest are answered.
      if (acks.length === 1) return new Promise<Response>(() => {});
      return new Response('{"ok":true}');
    }
    opened += 1;
    const bytes = concat([message(MSG_SESSION, 0, session(`v${opened}`)), message(MSG_KEEPALIVE, 0, new Uint8Array())]);
    const first = opened === 1;
    // The first stream ends at once (the PC dropped it); the second stays open.
    return new Response(new ReadableStream({ start: (c) => (c.enqueue(bytes), first && c.close()) }));
  }, "");
  const acked = vi.fn();
  stream = new ScreenStream(api, "w1", fakeCanvas(), { state() {}, session() {}, cursor() {}, acked });
  stream.start();
  await vi.waitFor(() => expect(acks.map((a) => a.id)).toEqual(["v1", "v2"]), { timeout: 4000 });
  expect(acks.every((a) => a.timed)).toBe(true);
  await vi.waitFor(() => expect(acked).toHaveBeenCalledTimes(1));
});

import { expect, it } from "vitest";

import { retryDelay, SseParser } from "./sse";

it("cuts blocks at empty lines however the text is split", () => {
  const text = 'data: {"type":"server.connected"}\n\nid: 7\ndata: uno\ndata:dos\n\n: comment\nevent: x\ndata: no es json\n\n';
  const whole = new SseParser().feed(text);
  expect(whole).toEqual([{ data: { type: "server.connected" } }, { data: "uno\ndos" }, { data: "no es json", event: "x" }]);
  // Every cut point, including inside the "\n\n".
  for (let cut = 1; cut < text.length; cut++) {
    const parser = new SseParser();
    const events = [...parser.feed(text.slice(0, cut)), ...parser.feed(text.slice(cut))];
    expect(events, `cut at ${cut}`).toEqual(whole);
    expect(parser.lastEventId).toBe("7");
  }
});

it("keeps ids and numeric retries of blocks without data, and waits for an unfinished tail", () => {
  const parser = new SseParser();
  const cases: Array<{ name: string; text: string; events: unknown[]; id?: string; retry?: number }> = [
    { name: "only an id", text: "id: abc\n\n", events: [], id: "abc" },
    { name: "retry as text ignored", text: "retry: pronto\n\n", events: [], id: "abc" },
    { name: "numeric retry", text: "retry: 1500\n\n", events: [], id: "abc", retry: 1500 },
    { name: "unfinished tail", text: "data: 1\n", events: [], id: "abc", retry: 1500 },
    { name: "tail finished, CRLF", text: "\r\n", events: [{ data: 1 }], id: "abc", retry: 1500 },
  ];
  for (const c of cases) {
    expect(parser.feed(c.text), c.name).toEqual(c.events);
    expect(parser.lastEventId, c.name).toBe(c.id);
    expect(parser.retry, c.name).toBe(c.retry);
  }
});

it("doubles the retry delay up to its cap", () => {
  expect([1, 2, 3, 4, 5, 6].map((n) => retryDelay(n, 3000))).toEqual([3000, 6000, 12000, 24000, 30000, 30000]);
});

import { afterEach, describe, expect, it } from "vitest";

import { ApiError } from "../api";
import { fakePhoneApi } from "../testing/fakeApi";
import { RemoteInput, nextBatch, type RemoteEvent } from "./input";

/** A PC whose answers the test gives one request at a time. */
function fakePc() {
  const posted: RemoteEvent[][] = [];
  const pending: { resolve(): void; reject(error: Error): void }[] = [];
  const { api } = fakePhoneApi(({ body }) => {
    posted.push((body as { events?: RemoteEvent[] }).events ?? []);
    return new Promise((resolve, reject) => pending.push({ resolve: () => resolve({ ok: true }), reject }));
  });
  const settle = async (answer: "ok" | string) => {
    const next = pending.shift();
    if (!next) throw new Error("no request in flight");
    if (answer === "ok") next.resolve();
    else next.reject(new ApiError(answer, 409));
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { api, posted, settle, inFlight: () => pending.length };
}

const type = (s: string): RemoteEvent => ({ t: "type", s });
const move = (x: number): RemoteEvent => ({ t: "move", x, y: 0.5 });

describe("nextBatch", () => {
  it.each([
    ["a run of pointer events goes together", [move(0.1), { t: "down" }, { t: "up" }], 3],
    ["typing goes alone", [type("a"), type("b")], 1],
    ["pointer events stop before typing", [move(0.1), { t: "click", x: 0, y: 0 }, type("a"), move(0.2)], 2],
    ["a key goes alone", [{ t: "key", k: "enter" }, move(0.2)], 1],
    ["nothing queued", [], 0],
  ] as [string, RemoteEvent[], number][])("%s", (_, queue, taken) => {
    const before = [...queue];
    expect(nextBatch(queue)).toEqual(before.slice(0, taken));
    expect(queue).toEqual(before.slice(taken));
  });
});

describe("RemoteInput", () => {
  let input: RemoteInput | null = null;
  afterEach(() => input?.release());

  it("a refusal drops only the refused key: what was typed meanwhile still goes out", async () => {
    const pc = fakePc();
    const failures: string[] = [];
    input = new RemoteInput(pc.api, () => "viewer", (text) => failures.push(text));
    input.send([type("Ñ")]);
    input.send([type("a"), type("n")]);
    expect(pc.posted).toEqual([[type("Ñ")]]);
    await pc.settle("no conozco la tecla «Ñ»");
    expect(failures).toEqual(["no conozco la tecla «Ñ»"]);
    await pc.settle("ok");
    await pc.settle("ok");
    expect(pc.posted).toEqual([[type("Ñ")], [type("a")], [type("n")]]);
    expect(pc.inFlight()).toBe(0);
  });

  it("a refused pointer batch leaves the typing queued behind it", async () => {
    const pc = fakePc();
    input = new RemoteInput(pc.api, () => "viewer", () => {});
    input.send([{ t: "click", x: 0.5, y: 0.5 }]);
    input.send([type("x"), { t: "key", k: "enter" }]);
    await pc.settle("La ventana se movió: esperá a que se actualice el visor");
    await pc.settle("ok");
    await pc.settle("ok");
    expect(pc.posted).toEqual([[{ t: "click", x: 0.5, y: 0.5 }], [type("x")], [{ t: "key", k: "enter" }]]);
  });

  it("a lost viewer holds the typing back until the next one is acknowledged", async () => {
    const pc = fakePc();
    let lost = 0;
    input = new RemoteInput(pc.api, () => "viewer", () => {}, () => (lost += 1));
    input.send([type("a")]);
    input.send([move(0.3), type("b")]);
    await pc.settle("El visor se desconectó");
    expect(lost).toBe(1);
    expect(pc.inFlight()).toBe(0);
    input.resume();
    await pc.settle("ok");
    await pc.settle("ok");
    expect(pc.posted).toEqual([[type("a")], [type("a")], [type("b")]]);
  });
});

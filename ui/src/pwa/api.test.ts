import { describe, expect, it } from "vitest";

import { limiter } from "./api";

describe("limiter", () => {
  it("runs at most the limit at once, the rest in order, and frees a turn on failure", async () => {
    const run = limiter(2);
    const started: number[] = [];
    const finish: Array<(fail: boolean) => void> = [];
    const calls = [0, 1, 2, 3].map((n) =>
      run(() => {
        started.push(n);
        return new Promise<number>((resolve, reject) => finish.push((fail) => (fail ? reject(new Error("x")) : resolve(n))));
      }).catch(() => -1),
    );
    await Promise.resolve();
    expect(started).toEqual([0, 1]);
    finish[0]!(true);
    await calls[0];
    await Promise.resolve();
    expect(started).toEqual([0, 1, 2]);
    finish[1]!(false);
    finish[2]!(false);
    await calls[2];
    await Promise.resolve();
    expect(started).toEqual([0, 1, 2, 3]);
    finish[3]!(false);
    expect(await Promise.all(calls)).toEqual([-1, 1, 2, 3]);
  });
});

import { describe, expect, it } from "vitest";

import { readOnce } from "./choosing";

describe("a read done once for every caller", () => {
  it("is shared while on its way and once it succeeded; a failure answers the fallback and reads again next time", async () => {
    const answers = [Promise.reject(new Error("sin conexión")), Promise.resolve("prefs")];
    let reads = 0;
    const read = readOnce(() => answers[reads++]!, "nada");
    const [first, second] = [read(), read()];
    expect(first).toBe(second);
    expect(await first).toBe("nada");
    expect(await read()).toBe("prefs");
    expect(await read()).toBe("prefs");
    expect(reads).toBe(2);
  });
});

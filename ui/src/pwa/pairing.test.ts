import { describe, expect, it } from "vitest";

import { PAIRED_KEY, arrive, forgetPc, loadPcs, pcName, switchLink } from "./pairing";

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

const TOKEN = "d".repeat(64);

describe("arriving with a pairing link", () => {
  it("keeps the token, takes it out of the address and keeps a notice's folder and session", () => {
    const storage = memory();
    const arrival = arrive(`https://pc.tail.ts.net/?t=${TOKEN}&p=%2Fhome%2Fana&s=ses_1`, storage, 1000);
    expect(arrival.current).toEqual({ origin: "https://pc.tail.ts.net", token: TOKEN, name: "pc", seenAt: 1000 });
    expect(arrival.cleanHref).toBe("https://pc.tail.ts.net/?p=%2Fhome%2Fana&s=ses_1");
    expect(loadPcs(storage)).toEqual([arrival.current]);
  });

  it("opens later without a token from storage, with nothing to clean", () => {
    const storage = memory();
    arrive(`http://localhost:7430/?t=${TOKEN}`, storage, 1000);
    const again = arrive("http://localhost:7430/", storage, 2000);
    expect(again.current?.token).toBe(TOKEN);
    expect(again.cleanHref).toBeNull();
  });

  it("replaces an older token of the same PC and keeps the other PCs", () => {
    const storage = memory();
    arrive(`http://100.64.0.9:7430/?t=old`, storage, 1000);
    arrive(`https://other.tail.ts.net/?t=B`, storage, 1500);
    const renewed = arrive(`http://100.64.0.9:7430/?t=new`, storage, 2000);
    expect(renewed.current?.token).toBe("new");
    expect(renewed.pcs.map((pc) => [pc.origin, pc.token])).toEqual([["http://100.64.0.9:7430", "new"], ["https://other.tail.ts.net", "B"]]);
  });

  it("an empty t pairs nothing but is still cleaned from the address", () => {
    const storage = memory();
    const arrival = arrive("http://localhost:7430/?t=", storage, 1000);
    expect(arrival.current).toBeNull();
    expect(arrival.cleanHref).toBe("http://localhost:7430/");
  });

  it("survives a broken or foreign stored list", () => {
    for (const stored of ["{", "42", JSON.stringify([{ origin: "javascript:alert(1)", token: "x", name: "x", seenAt: 1 }, null])]) {
      const arrival = arrive(`http://localhost:7430/?t=${TOKEN}`, memory({ [PAIRED_KEY]: stored }), 1000);
      expect(arrival.pcs.map((pc) => pc.origin)).toEqual(["http://localhost:7430"]);
    }
  });
});

describe("switching PCs", () => {
  it("carries the list's addresses in the fragment, never a token; the other PC keeps its own", () => {
    // On A's origin, B is known by its address, as a switch from B left it.
    const phoneA = memory();
    const fromB = switchLink({ origin: "https://a.tail.ts.net", token: "", name: "a", seenAt: 0 },
      [{ origin: "https://b.tail.ts.net", token: "B", name: "b", seenAt: 1 }]);
    arrive(fromB, phoneA, 2);
    const a = arrive("https://a.tail.ts.net/?t=A-secret", phoneA, 1000);
    const target = a.pcs.find((pc) => pc.origin === "https://b.tail.ts.net")!;
    const link = switchLink(target, a.pcs);
    expect(link.startsWith("https://b.tail.ts.net/#pcs=")).toBe(true);
    expect(atob(link.split("#pcs=")[1]!.replace(/-/g, "+").replace(/_/g, "/"))).not.toContain("A-secret");

    // B's origin has storage of its own, where B was paired with its QR.
    const originB = memory();
    arrive("https://b.tail.ts.net/?t=B", originB, 100);
    const b = arrive(link, originB, 3000);
    expect(b.cleanHref).toBe("https://b.tail.ts.net/");
    expect(b.current?.token).toBe("B");
    expect(b.pcs.map((pc) => [pc.origin, pc.token]).sort()).toEqual([["https://a.tail.ts.net", ""], ["https://b.tail.ts.net", "B"]]);
  });

  it("takes no token from a fragment, and an origin known only by address is not paired", () => {
    const crafted = btoa(JSON.stringify([{ origin: "https://b.tail.ts.net", token: "injected", name: "b", seenAt: 5 }]));
    const storage = memory();
    const arrival = arrive(`https://b.tail.ts.net/#pcs=${crafted}`, storage, 10);
    expect(arrival.current).toBeNull();
    expect(loadPcs(storage)[0]?.token).toBe("");
  });

  it("forgets one PC", () => {
    const storage = memory();
    arrive("https://a.tail.ts.net/?t=A", storage, 1);
    arrive("https://b.tail.ts.net/?t=B", storage, 2);
    expect(forgetPc(storage, "https://a.tail.ts.net").map((pc) => pc.origin)).toEqual(["https://b.tail.ts.net"]);
  });

  it("names a PC by its host", () => {
    expect([pcName("https://casa.tail1234.ts.net"), pcName("http://100.64.0.9:7430"), pcName("http://localhost:7430")])
      .toEqual(["casa", "100.64.0.9", "localhost"]);
  });
});

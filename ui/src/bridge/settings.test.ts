import { afterEach, describe, expect, it, vi } from "vitest";

import { loadSetting, saveSetting } from "./index";
import { MemoryStorage } from "./testing/memoryStorage";

function installStorage(storage: MemoryStorage | "blocked" | "absent"): void {
  if (storage === "absent") {
    vi.stubGlobal("window", {});
    return;
  }
  const target = {};
  Object.defineProperty(target, "localStorage", {
    get() {
      if (storage === "blocked") throw new DOMException("The operation is insecure.", "SecurityError");
      return storage;
    },
  });
  vi.stubGlobal("window", target);
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("saveSetting and loadSetting", () => {
  it("store JSON under the product prefix and read it back", () => {
    const storage = new MemoryStorage();
    installStorage(storage);
    const values: Array<[string, unknown]> = [
      ["view.zoom", 1.25],
      ["hub.closeToTray", false],
      ["agent.activeSession", null],
      ["agent.model", { providerID: "fake", modelID: "fake-model" }],
      ["explorer.expanded@/home/usuario/Proyecto", ["/home/usuario/Proyecto/src"]],
      ["agent.name", "plan «x»"],
    ];
    for (const [name, value] of values) saveSetting(name, value);
    for (const [name, value] of values) {
      expect(storage.items.get(`pellmorane:${name}`), name).toBe(JSON.stringify(value));
      expect(loadSetting(name, "fallback"), name).toEqual(value);
    }
    saveSetting("view.zoom", undefined);
    expect(storage.items.has("pellmorane:view.zoom")).toBe(false);
  });

  it("read the fallback whenever the value can't be had", () => {
    const cases: Array<{ name: string; storage: () => MemoryStorage | "blocked" | "absent" }> = [
      { name: "missing key", storage: () => new MemoryStorage() },
      {
        name: "unparsable JSON",
        storage: () => {
          const s = new MemoryStorage();
          s.items.set("pellmorane:view.zoom", "{not json");
          return s;
        },
      },
      {
        name: "value under the bare name only",
        storage: () => {
          const s = new MemoryStorage();
          s.items.set("view.zoom", "2");
          return s;
        },
      },
      {
        name: "reads refused",
        storage: () => {
          const s = new MemoryStorage();
          s.items.set("pellmorane:view.zoom", "2");
          s.failReads = true;
          return s;
        },
      },
      { name: "storage blocked", storage: () => "blocked" },
      { name: "no storage", storage: () => "absent" },
    ];
    for (const c of cases) {
      installStorage(c.storage());
      expect(loadSetting("view.zoom", 1), c.name).toBe(1);
    }
  });

  it("drop writes that fail, silently", () => {
    const full = new MemoryStorage();
    full.items.set("pellmorane:view.zoom", "1.5");
    full.failWrites = true;
    const cases: Array<{ name: string; storage: MemoryStorage | "blocked" | "absent"; value: unknown }> = [
      { name: "storage full", storage: full, value: 2 },
      { name: "storage blocked", storage: "blocked", value: 2 },
      { name: "no storage", storage: "absent", value: 2 },
      { name: "value JSON can't write", storage: new MemoryStorage(), value: { big: 1n } },
    ];
    for (const c of cases) {
      installStorage(c.storage);
      expect(() => saveSetting("view.zoom", c.value), c.name).not.toThrow();
    }
    expect(full.items.get("pellmorane:view.zoom")).toBe("1.5");
  });
});

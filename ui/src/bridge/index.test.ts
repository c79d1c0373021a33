import { afterEach, describe, expect, it, vi } from "vitest";

import { inDesktopApp, invokeCommand, listenEvent, newChannel } from "./index";
import { FakeBridge } from "./testing/fakeBridge";

function install(bridge: FakeBridge | undefined): void {
  vi.stubGlobal("window", bridge ? { __PELLMORANE__: bridge } : {});
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("without the program's bridge", () => {
  const cases: Array<{ name: string; call: () => Promise<unknown> }> = [
    { name: "invokeCommand", call: () => invokeCommand("plugin:app|version") },
    { name: "listenEvent", call: () => listenEvent("x://y", () => {}) },
    { name: "newChannel", call: async () => newChannel(() => {}) },
  ];

  for (const withWindow of [true, false]) {
    it(`every call fails with the desktop-only text (window object ${withWindow ? "present" : "absent"})`, async () => {
      if (withWindow) install(undefined);
      expect(inDesktopApp()).toBe(false);
      for (const c of cases) {
        await expect(c.call(), c.name).rejects.toBe("Disponible solo en la app de escritorio");
      }
    });
  }
});

describe("with the program's bridge", () => {
  it("invokeCommand hands over name and arguments and resolves the very answer", async () => {
    const answer = { folders: ["/home/usuario/a"], nested: { n: 1 } };
    const bridge = new FakeBridge().command("recent_projects", () => answer);
    install(bridge);
    const args = { limit: 5 };

    expect(inDesktopApp()).toBe(true);
    await expect(invokeCommand("recent_projects", args)).resolves.toBe(answer);
    await expect(invokeCommand("recent_projects")).resolves.toBe(answer);
    expect(bridge.calls).toEqual([
      { cmd: "recent_projects", args },
      { cmd: "recent_projects", args: undefined },
    ]);
    expect(bridge.calls[0]?.args).toBe(args);
  });

  it("invokeCommand rejects with what the program rejected, unchanged", async () => {
    const cases: Array<{ name: string; reason: unknown }> = [
      { name: "Spanish text with typography", reason: "No se pudo abrir «/home/usuario/a»: permiso denegado." },
      { name: "empty text", reason: "" },
      { name: "non-text value", reason: { code: 7 } },
    ];
    for (const c of cases) {
      const bridge = new FakeBridge().command("fails", () => {
        throw c.reason;
      });
      install(bridge);
      await expect(invokeCommand("fails"), c.name).rejects.toBe(c.reason);
    }
  });

  it("listenEvent delivers events until the unlisten function is called", async () => {
    const bridge = new FakeBridge();
    install(bridge);
    const seen: unknown[] = [];

    const unlisten = await listenEvent<{ n: number }>("hub://ping", (e) => seen.push([e.event, e.payload]));
    bridge.emit("hub://ping", { n: 1 });
    bridge.emit("hub://other", { n: 2 });
    unlisten();
    bridge.emit("hub://ping", { n: 3 });

    expect(seen).toEqual([["hub://ping", { n: 1 }]]);
    expect(bridge.listenerCount("hub://ping")).toBe(0);
  });

  it("newChannel builds the bridge's own channel, usable as an argument value", async () => {
    const bridge = new FakeBridge().command("stream", (args) => {
      for (const n of [0, 1, 2]) bridge.send(args?.onEvent, n);
      return null;
    });
    install(bridge);
    const got: number[] = [];

    const channel = newChannel<number>((n) => got.push(n));
    await invokeCommand("stream", { onEvent: channel });

    expect(got).toEqual([0, 1, 2]);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });
});

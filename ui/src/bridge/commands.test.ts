import { afterEach, describe, expect, it, vi } from "vitest";

import { errorText, inDesktopApp, invokeCommand, listenEvent, newChannel, openFolderDialog, toError } from "./index";
import { FakeBridge } from "./testing/fakeBridge";

const DESKTOP_ONLY = "Disponible solo en la app de escritorio";

function install(bridge: FakeBridge | undefined): void {
  vi.stubGlobal("window", bridge ? { __PELLMORANE__: bridge } : {});
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("without the program's bridge", () => {
  for (const withWindow of [true, false]) {
    it(`commands fail with the desktop-only text and events are a no-op (window ${withWindow ? "present" : "absent"})`, async () => {
      if (withWindow) install(undefined);
      expect(inDesktopApp()).toBe(false);
      await expect(invokeCommand("plugin:app|version")).rejects.toThrow(new Error(DESKTOP_ONLY));
      await expect(openFolderDialog({ title: "Abrir carpeta" })).rejects.toThrow(new Error(DESKTOP_ONLY));
      expect(() => newChannel(() => {})).toThrow(new Error(DESKTOP_ONLY));
      const stop = listenEvent("fs://changed", () => {});
      expect(stop).toBeTypeOf("function");
      expect(stop()).toBeUndefined();
    });
  }
});

describe("failures become errors", () => {
  const same = new Error("Ya estaba hecho");
  const cases: Array<{ name: string; failure: unknown; message: string; identical?: boolean }> = [
    { name: "error object passes unchanged", failure: same, message: "Ya estaba hecho", identical: true },
    {
      name: "Spanish text with typography",
      failure: "No se pudo abrir «/home/usuario/a»: permiso denegado.",
      message: "No se pudo abrir «/home/usuario/a»: permiso denegado.",
    },
    { name: "program's table text", failure: "Command nope not found", message: "Command nope not found" },
    { name: "empty text", failure: "", message: "" },
    { name: "object with a message", failure: { message: "falló git", code: 128 }, message: "falló git" },
    { name: "message that is not text", failure: { message: 42 }, message: "42" },
    { name: "object without a message", failure: { code: 7 }, message: "[object Object]" },
    { name: "number", failure: 404, message: "404" },
    { name: "null", failure: null, message: "null" },
    { name: "undefined", failure: undefined, message: "undefined" },
  ];

  it("errorText and toError", () => {
    for (const c of cases) {
      const error = toError(c.failure);
      expect(error, c.name).toBeInstanceOf(Error);
      expect(error.message, c.name).toBe(c.message);
      expect(errorText(c.failure), c.name).toBe(c.message);
      if (c.identical) expect(error, c.name).toBe(c.failure);
    }
  });

  it("invokeCommand rejects with the same error a toast would show", async () => {
    for (const c of cases) {
      install(
        new FakeBridge().command("fails", () => {
          throw c.failure;
        }),
      );
      const outcome = await invokeCommand("fails").then(
        () => undefined,
        (error: unknown) => error,
      );
      expect(outcome, c.name).toBeInstanceOf(Error);
      expect((outcome as Error).message, c.name).toBe(c.message);
      if (c.identical) expect(outcome, c.name).toBe(c.failure);
    }
  });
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

  it("listenEvent hands the handler payloads only, until stopped", async () => {
    const bridge = new FakeBridge();
    install(bridge);
    const seen: unknown[] = [];

    const stop = listenEvent<{ n: number }>("hub://ping", (payload) => seen.push(payload));
    bridge.emit("hub://ping", { n: 1 });
    bridge.emit("hub://other", { n: 2 });
    stop();
    bridge.emit("hub://ping", { n: 3 });
    stop();
    await bridge.releaseListens();

    expect(seen).toEqual([{ n: 1 }]);
    expect(bridge.listenerCount("hub://ping")).toBe(0);
  });

  it("a stop that comes before the registration completes removes the listener when it does", async () => {
    const cases = [
      { name: "stopped before completion", stopEarly: true, delivered: [] as unknown[], left: 0 },
      { name: "kept", stopEarly: false, delivered: ["after"], left: 1 },
    ];
    for (const c of cases) {
      const bridge = new FakeBridge();
      install(bridge);
      bridge.holdListens();
      const seen: unknown[] = [];

      const stop = listenEvent("fs://changed", (payload) => seen.push(payload));
      if (c.stopEarly) stop();
      expect(bridge.listenerCount("fs://changed"), c.name).toBe(0);
      await bridge.releaseListens();
      bridge.emit("fs://changed", "after");

      expect(seen, c.name).toEqual(c.delivered);
      expect(bridge.listenerCount("fs://changed"), c.name).toBe(c.left);
    }
  });

  it("a refused registration is reported and its stop does nothing", async () => {
    const bridge = new FakeBridge();
    bridge.listen = async () => {
      throw "Command plugin:event|listen not allowed by ACL";
    };
    install(bridge);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});

    const stop = listenEvent("fs://changed", () => {});
    await Promise.resolve();
    await Promise.resolve();
    stop();

    expect(warn).toHaveBeenCalledWith(
      "[bridge] no se pudo escuchar fs://changed: Command plugin:event|listen not allowed by ACL",
    );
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

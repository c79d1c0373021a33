/// <reference types="node" />
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { publishBridgeCheck, runBridgeCheck } from "./runBridgeCheck";

// Answers with the Origin header it saw, like the window tests' echo server.
let echo: Server;
let echoPort = 0;

beforeAll(async () => {
  echo = createServer((request, response) => {
    response.writeHead(request.url === "/origin" ? 200 : 404, { "Access-Control-Allow-Origin": "*" });
    response.end(request.headers.origin ?? "(no origin)");
  });
  await new Promise<void>((resolve) => echo.listen(0, "127.0.0.1", resolve));
  echoPort = (echo.address() as AddressInfo).port;
});

afterAll(async () => {
  await new Promise((resolve) => echo.close(resolve));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

interface Program {
  version?: () => unknown;
  deliver?: (bridge: FakeBridge, event: string, payload: unknown) => void;
  stream?: (count: number) => unknown[];
  text?: (unit: string, count: number) => unknown;
}

// A bridge that behaves like the program's, with the parts a case wants broken replaced.
function programBridge(program: Program = {}): FakeBridge {
  const bridge = new FakeBridge();
  bridge
    .command("plugin:app|version", program.version ?? (() => "0.2.0"))
    .command("plugin:event|emit", (args) => {
      const deliver = program.deliver ?? ((b, event, payload) => b.emit(event, payload));
      deliver(bridge, String(args?.event), args?.payload);
      return null;
    })
    .command("probe_channel", (args) => {
      const count = Number(args?.count);
      const messages = program.stream ? program.stream(count) : Array.from({ length: count }, (_, i) => ({ n: i }));
      for (const message of messages) bridge.send(args?.onEvent, message);
      return null;
    })
    .command("probe_text", (args) => (program.text ?? ((unit, count) => unit.repeat(count)))(String(args?.unit), Number(args?.count)))
    .command("plugin:window|set_title", () => null);
  return bridge;
}

const quick = { domContentLoadedAt: 12.5, pingTimeoutMs: 20, channelTimeoutMs: 20 };

describe("runBridgeCheck", () => {
  it("passes every check against a working program and records what it saw", async () => {
    const bridge = programBridge();
    vi.stubGlobal("window", { __PELLMORANE__: bridge });

    const result = await runBridgeCheck({ ...quick, search: `?echo=${echoPort}&channel=1` });

    expect(result.summary).toBe("bridge-check ok");
    expect(result.ok).toBe(true);
    expect(result.checks.map((row) => [row.name, row.ok])).toEqual([
      ["bridge", true],
      ["version", true],
      ["event", true],
      ["origin", true],
      ["channel", true],
    ]);
    expect(result).toMatchObject({ version: "0.2.0", origin: "(no origin)", channelReceived: 200, domContentLoadedAt: 12.5 });
    expect(bridge.calls.find((call) => call.cmd === "plugin:event|emit")?.args).toEqual({
      event: "bridge-check://ping",
      payload: { n: 1 },
    });
    expect(bridge.calls.find((call) => call.cmd === "probe_channel")?.args?.count).toBe(200);
    expect(bridge.listenerCount("bridge-check://ping")).toBe(0);
  });

  it("runs only the optional checks the query asks for", async () => {
    const cases = [
      { name: "no query", search: "", checks: ["bridge", "version", "event"] },
      { name: "echo only", search: `?echo=${echoPort}`, checks: ["bridge", "version", "event", "origin"] },
      { name: "channel only", search: "?channel=1", checks: ["bridge", "version", "event", "channel"] },
      { name: "channel not 1", search: "?channel=0", checks: ["bridge", "version", "event"] },
      { name: "long reply", search: "?long=1", checks: ["bridge", "version", "event", "long"] },
    ];
    for (const c of cases) {
      vi.stubGlobal("window", { __PELLMORANE__: programBridge() });
      const result = await runBridgeCheck({ ...quick, search: c.search });
      expect(result.checks.map((row) => row.name), c.name).toEqual(c.checks);
      expect(result.summary, c.name).toBe("bridge-check ok");
    }
  });

  it("names the first failing check in the summary and stops there", async () => {
    const cases: Array<{ name: string; bridge: FakeBridge | undefined; search?: string; summary: string }> = [
      { name: "no bridge", bridge: undefined, summary: "bridge-check fail: bridge: window.__PELLMORANE__ is missing" },
      {
        name: "other version",
        bridge: programBridge({ version: () => "0.1.0" }),
        summary: 'bridge-check fail: version: got "0.1.0"',
      },
      {
        name: "version command fails",
        bridge: programBridge({
          version: () => {
            throw "Comando no permitido";
          },
        }),
        summary: "bridge-check fail: version: Comando no permitido",
      },
      {
        name: "event never delivered",
        bridge: programBridge({ deliver: () => {} }),
        summary: "bridge-check fail: event: no bridge-check://ping within 20 ms",
      },
      {
        name: "event delivered with another payload",
        bridge: programBridge({ deliver: (b, event) => b.emit(event, { n: "1" }) }),
        summary: 'bridge-check fail: event: payload {"n":"1"}',
      },
      {
        name: "echo port not a number",
        bridge: programBridge(),
        search: "?echo=80a",
        summary: 'bridge-check fail: origin: bad echo port "80a"',
      },
      {
        name: "channel out of order",
        bridge: programBridge({
          stream: (n) => Array.from({ length: n }, (_, i) => ({ n: i === 5 ? 6 : i === 6 ? 5 : i })),
        }),
        search: "?channel=1",
        summary: 'bridge-check fail: channel: message 5 was {"n":6}',
      },
      {
        name: "channel of bare numbers out of order",
        bridge: programBridge({ stream: (n) => Array.from({ length: n }, (_, i) => (i === 0 ? 1 : i)) }),
        search: "?channel=1",
        summary: "bridge-check fail: channel: message 0 was 1",
      },
      {
        name: "long reply with a piece lost",
        bridge: programBridge({ text: (unit, count) => unit.repeat(count).slice(0, 100) + unit.repeat(count).slice(200) }),
        search: "?long=1",
        summary: "bridge-check fail: long: 1999900 of 2000000 characters, first difference at 100",
      },
      {
        name: "long reply whose start is heard wrong",
        bridge: (() => {
          const bridge = programBridge();
          const invoke = bridge.invoke;
          bridge.invoke = (cmd, args, onHead) => invoke(cmd, args, onHead && ((head) => onHead(head.replace("a", "b"))));
          return bridge;
        })(),
        search: "?long=1",
        summary: "bridge-check fail: long: the start heard (145454 characters) is not the reply's start",
      },
      {
        name: "channel short",
        bridge: programBridge({ stream: (n) => Array.from({ length: n - 1 }, (_, i) => i) }),
        search: "?channel=1",
        summary: "bridge-check fail: channel: 199 of 200 messages within 20 ms",
      },
    ];
    for (const c of cases) {
      vi.stubGlobal("window", c.bridge ? { __PELLMORANE__: c.bridge } : {});
      const result = await runBridgeCheck({ ...quick, search: c.search ?? "?channel=1" });
      expect(result.summary, c.name).toBe(c.summary);
      expect(result.ok, c.name).toBe(false);
      expect(result.checks.filter((row) => !row.ok).length, c.name).toBe(1);
      expect(result.checks.at(-1)?.ok, c.name).toBe(false);
    }
  });
});

describe("publishBridgeCheck", () => {
  it("sets both titles to the summary, then writes the JSON", async () => {
    const bridge = programBridge();
    vi.stubGlobal("window", { __PELLMORANE__: bridge });
    const target = { document: { title: "bridge-check" }, output: { textContent: null as string | null } };

    const result = await runBridgeCheck({ ...quick, search: "" });
    await publishBridgeCheck(result, target);

    expect(target.document.title).toBe("bridge-check ok");
    expect(bridge.calls.at(-1)).toEqual({
      cmd: "plugin:window|set_title",
      args: { label: "main", value: "bridge-check ok" },
    });
    expect(JSON.parse(target.output.textContent ?? "")).toEqual(result);
  });

  it("without the bridge sets only the page title and still writes the JSON", async () => {
    vi.stubGlobal("window", {});
    const target = { document: { title: "" }, output: { textContent: null as string | null } };

    const result = await runBridgeCheck({ ...quick, search: "" });
    await publishBridgeCheck(result, target);

    expect(target.document.title).toBe(result.summary);
    expect(JSON.parse(target.output.textContent ?? "").ok).toBe(false);
  });

  it("records a window title failure in the JSON", async () => {
    const bridge = programBridge().command("plugin:window|set_title", () => {
      throw "Ventana desconocida";
    });
    vi.stubGlobal("window", { __PELLMORANE__: bridge });
    const target = { document: { title: "" }, output: { textContent: null as string | null } };

    await publishBridgeCheck(await runBridgeCheck({ ...quick, search: "" }), target);

    expect(JSON.parse(target.output.textContent ?? "").setTitleError).toBe("Ventana desconocida");
  });
});

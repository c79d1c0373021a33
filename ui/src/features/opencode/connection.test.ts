// The connection against real loopback servers: one that records what reaches it and answers as told,
// and one that accepts connections and never answers.
import { createServer as createHttpServer, type IncomingMessage, type ServerResponse } from "node:http";
import { createServer as createNetServer, type Socket } from "node:net";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it } from "vitest";

import { OPENCODE_NOT_ANSWERING, OpencodeError, OpencodeTransportError, createOpencode, type ConnectionOptions } from "./index";

type Handler = (req: IncomingMessage, res: ServerResponse) => void;
interface Seen { method: string; path: string; query: URLSearchParams; headers: IncomingMessage["headers"] }

const closers: Array<() => Promise<void>> = [];
afterEach(async () => {
  while (closers.length) await closers.pop()!();
});

async function server(handler: Handler = (_, res) => res.end("{}")) {
  const seen: Seen[] = [];
  const sockets = new Set<Socket>();
  const http = createHttpServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    if (url.pathname !== "/session/status") seen.push({ method: req.method ?? "", path: url.pathname, query: url.searchParams, headers: req.headers });
    handler(req, res);
  });
  http.on("connection", (s) => { sockets.add(s); s.on("close", () => sockets.delete(s)); });
  await new Promise<void>((r) => http.listen(0, "127.0.0.1", r));
  const close = () => new Promise<void>((r) => { for (const s of sockets) s.destroy(); http.close(() => r()); });
  closers.push(close);
  return { url: `http://127.0.0.1:${(http.address() as AddressInfo).port}`, seen, close };
}

async function silentServer() {
  const sockets = new Set<Socket>();
  const net = createNetServer((s) => { sockets.add(s); });
  await new Promise<void>((r) => net.listen(0, "127.0.0.1", r));
  closers.push(() => new Promise<void>((r) => { for (const s of sockets) s.destroy(); net.close(() => r()); }));
  return `http://127.0.0.1:${(net.address() as AddressInfo).port}`;
}

const FOLDER = "/home/u/Proyecto ñ #1+2&?%\\x";
const sleeps: number[] = [];
const instant = async (ms: number) => { sleeps.push(ms); };

function opencodeAt(url: string | (() => string), worktree = FOLDER, extra: ConnectionOptions = {}) {
  let lookups = 0;
  const oc = createOpencode({
    serverConfig: async () => {
      lookups++;
      return { url: typeof url === "string" ? url : url(), username: "opencode", password: "clave", worktree };
    },
    sleep: instant,
    ...extra,
  });
  return { oc, lookups: () => lookups };
}

describe("the project folder", () => {
  it("goes in the header on every method and in the query on GET", async () => {
    const s = await server();
    const { oc } = opencodeAt(s.url);
    const client = oc.opencodeClient();
    await oc.opencodeRequest("GET", "/session");
    await oc.opencodeRequest("POST", "/session", { title: "t" });
    await client.call("sessionList");
    await client.call("sessionMessages", { params: { id: "a b" }, query: { directory: "/otra" } });
    await client.call("sessionCreate", { body: {} });
    const encoded = encodeURIComponent(FOLDER);
    const rows = s.seen.map((r) => [r.method, r.path, r.headers["x-opencode-directory"], r.query.get("directory")]);
    expect(rows).toEqual([
      ["GET", "/session", encoded, FOLDER],
      ["POST", "/session", encoded, null],
      ["GET", "/session", undefined, FOLDER],
      ["GET", "/session/a%20b/message", undefined, "/otra"],
      ["POST", "/session", encoded, null],
    ]);
    expect(s.seen[1]!.headers["content-type"]).toBe("application/json");
    expect(s.seen[0]!.headers["content-type"]).toBeUndefined();
    expect(s.seen[0]!.headers.authorization).toBe(`Basic ${Buffer.from("opencode:clave").toString("base64")}`);
  });

  it("is sent nowhere without a project", async () => {
    const s = await server();
    const { oc } = opencodeAt(s.url, "");
    await oc.opencodeRequest("GET", "/session");
    await oc.opencodeClient().call("sessionCreate", { body: {} });
    expect(s.seen.map((r) => [r.headers["x-opencode-directory"], r.query.has("directory")])).toEqual([[undefined, false], [undefined, false]]);
  });

  it("outside the desktop app the browser address is used with no credentials", async () => {
    const oc = createOpencode({ serverConfig: async () => null, sleep: instant, fetch: async (input, init) => {
      expect(String(input)).toMatch(/^http:\/\/127\.0\.0\.1:4096\//);
      expect(init?.headers).toEqual({});
      return new Response("{}");
    } });
    expect(await oc.connectionInfo()).toEqual({ baseUrl: "http://127.0.0.1:4096", headers: {}, worktree: "" });
  });
});

describe("answers", () => {
  const answer: Handler = (req, res) => {
    const table: Record<string, [number, string, string?]> = {
      "/data": [400, '{"name":"E","data":{"message":"sesión no encontrada"}}', "application/json"],
      "/message": [400, '{"message":"mal pedido"}', "application/json"],
      "/name": [400, '{"name":"NotFoundError"}', "application/json"],
      "/bare": [400, '{"other":1}', "application/json"],
      "/text": [500, "se rompió", "text/plain"],
      "/empty": [404, ""],
      "/ok-text": [200, "hola", "text/plain"],
      "/ok-empty": [200, ""],
      "/ok-json": [200, '{"a":1}', "application/json"],
      "/no-content": [204, ""],
    };
    const [status, body, type] = table[new URL(req.url ?? "/", "http://x").pathname] ?? [200, "{}"];
    res.writeHead(status, type ? { "Content-Type": type } : {});
    res.end(body);
  };

  it("of raw requests follow the message rules", async () => {
    const s = await server(answer);
    const { oc } = opencodeAt(s.url, "");
    const outcome = (path: string) => oc.opencodeRequest("GET", path).then(
      (value) => ({ value }), (error: OpencodeError) => ({ status: error.status, message: error.message }));
    const cases: Array<[string, unknown]> = [
      ["/data", { status: 400, message: "sesión no encontrada" }],
      ["/message", { status: 400, message: "mal pedido" }],
      ["/bare", { status: 400, message: '{"other":1}' }],
      ["/text", { status: 500, message: "se rompió" }],
      ["/empty", { status: 404, message: "Not Found" }],
      ["/ok-text", { value: "hola" }],
      ["/ok-empty", { value: undefined }],
      ["/ok-json", { value: { a: 1 } }],
    ];
    for (const [path, expected] of cases) expect(await outcome(path), path).toEqual(expected);
  });

  it("of typed calls yield nothing on HTTP errors unless asked to raise", async () => {
    const s = await server(answer);
    const { oc } = opencodeAt(s.url, "");
    const client = oc.opencodeClient();
    // One typed call, its answer taken from the path the test names.
    let target = "";
    const raw = createOpencode({ serverConfig: async () => ({ url: s.url, username: "u", password: "p", worktree: "" }), sleep: instant,
      fetch: (input, init) => fetch(String(input).replace("/session/x/todo", target), init) });
    const call = async (t: string, throwOnError: boolean) => {
      target = t;
      return raw.opencodeClient().call("sessionTodo", { params: { id: "x" }, throwOnError }).then(
        (value) => ({ value }), (error: Error) => ({ message: error.message }));
    };
    const cases: Array<[string, boolean, unknown]> = [
      ["/data", false, { value: undefined }],
      ["/data", true, { message: "sesión no encontrada" }],
      ["/message", true, { message: "mal pedido" }],
      ["/name", true, { message: "NotFoundError" }],
      ["/bare", true, { message: `GET ${s.url}/session/x/todo → 400 Bad Request` }],
      ["/text", true, { message: "se rompió" }],
      ["/empty", true, { message: `opencode server GET ${s.url}/session/x/todo → 404 Not Found: (empty response body)` }],
      ["/ok-text", false, { value: "hola" }],
      ["/no-content", false, { value: {} }],
      ["/ok-json", false, { value: { a: 1 } }],
    ];
    for (const [t, raise, expected] of cases) expect(await call(t, raise), `${t} ${raise}`).toEqual(expected);
    expect(client).toBe(oc.opencodeClient());
  });
});

describe("readiness and transport failures", () => {
  it("an opencode that accepts and never answers fails the wait after its limit, and the lookup is asked again", async () => {
    const url = await silentServer();
    const { oc, lookups } = opencodeAt(url, "", { limits: { attemptMs: 20, readyMs: 150 } });
    await expect(oc.connectionInfo()).rejects.toThrow(new OpencodeTransportError(OPENCODE_NOT_ANSWERING));
    await expect(oc.opencodeRequest("GET", "/session")).rejects.toBeInstanceOf(OpencodeTransportError);
    expect(lookups()).toBe(2);
  });

  it("waits through refused attempts with the doubling delay", async () => {
    const s = await server();
    sleeps.length = 0;
    let refusals = 3;
    const { oc } = opencodeAt(s.url, "", { fetch: async (input, init) => {
      if (refusals-- > 0) throw new TypeError("fetch failed");
      return fetch(input, init);
    } });
    await oc.opencodeRequest("GET", "/session");
    expect(sleeps).toEqual([250, 500, 1000]);
  });

  it("shares one lookup between concurrent first uses", async () => {
    const s = await server();
    const { oc, lookups } = opencodeAt(s.url, "");
    await Promise.all([oc.connectionInfo(), oc.opencodeRequest("GET", "/a"), oc.opencodeClient().call("agents")]);
    expect(lookups()).toBe(1);
  });

  it("a dead server's connection is dropped and the next use finds the new one", async () => {
    const first = await server();
    const second = await server();
    let current = first.url;
    const { oc, lookups } = opencodeAt(() => current, "");
    await oc.opencodeRequest("GET", "/uno");
    await first.close();
    current = second.url;
    // A GET is tried once more on the new connection; a POST fails and the next use finds it.
    await oc.opencodeRequest("GET", "/dos");
    expect(lookups()).toBe(2);
    await second.close();
    const third = await server();
    current = third.url;
    await expect(oc.opencodeRequest("POST", "/tres")).rejects.toThrow();
    await oc.opencodeRequest("POST", "/cuatro");
    expect([second.seen.map((r) => r.path), third.seen.map((r) => r.path)]).toEqual([["/dos"], ["/cuatro"]]);
    expect(lookups()).toBe(3);
  });
});

describe("the event stream", () => {
  it("decodes across chunks, retries with the last id and ends with the body", async () => {
    let attempt = 0;
    const s = await server((req, res) => {
      if (!req.url?.startsWith("/event")) return res.end("{}");
      attempt++;
      if (attempt === 1) { res.writeHead(500); res.end(); return; }
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      if (attempt === 2) {
        const bytes = Buffer.from('data: {"type":"server.connected","x":"ñ"}\n\nid: 5\n\n');
        const cut = bytes.indexOf(Buffer.from("ñ")) + 1; // inside the two bytes of "ñ"
        res.write(bytes.subarray(0, cut));
        setTimeout(() => { res.write(bytes.subarray(cut)); setTimeout(() => res.destroy(), 5); }, 5);
        return;
      }
      res.end('data: {"type":"session.idle"}\n\n');
    });
    sleeps.length = 0;
    const errors: string[] = [];
    const { oc } = opencodeAt(s.url);
    const events: unknown[] = [];
    for await (const event of oc.readEventStream("/event", (e) => errors.push(String((e as Error).message)))) events.push(event);
    expect(events).toEqual([{ type: "server.connected", x: "ñ" }, { type: "session.idle" }]);
    expect(errors[0]).toBe("SSE failed: 500 Internal Server Error");
    expect(errors).toHaveLength(2);
    expect(sleeps).toEqual([3000, 6000]);
    const streams = s.seen.filter((r) => r.path === "/event");
    expect(streams.map((r) => r.headers["last-event-id"])).toEqual([undefined, undefined, "5"]);
    expect(streams.every((r) => r.headers["x-opencode-directory"] === encodeURIComponent(FOLDER) && !r.query.has("directory"))).toBe(true);
  });

  it("abandons an attempt whose answer head does not come in time and asks for the connection again", async () => {
    const s = await server((req, res) => { if (!req.url?.startsWith("/event")) res.end("{}"); });
    const { oc, lookups } = opencodeAt(s.url, "", { limits: { attemptMs: 20 } });
    const stop = new AbortController();
    const errors: unknown[] = [];
    const stream = oc.readEventStream("/event", (e) => { errors.push(e); if (errors.length === 2) stop.abort(); }, stop.signal);
    for await (const _ of stream) throw new Error("no event expected");
    expect(errors.map((e) => (e as Error).message)).toEqual([OPENCODE_NOT_ANSWERING, OPENCODE_NOT_ANSWERING]);
    expect(lookups()).toBe(2);
  });
});

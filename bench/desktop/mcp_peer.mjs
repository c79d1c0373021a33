// The peer of bench_mcp_endpoint: a stateless server made of the MCP SDK's McpServer and
// StreamableHTTPServerTransport (as its simpleStatelessStreamableHttp example, on plain node http), one
// trivial tool. Prints "peer <port>".
import { createServer } from "node:http";
import { McpServer, StreamableHTTPServerTransport } from "../../tests/e2e/mcp_sdk.mjs";

function makeServer() {
  const server = new McpServer({ name: "peer", version: "1.0.0" });
  server.tool("status", "Estado.", async () => ({ content: [{ type: "text", text: "Control del escritorio: activado" }] }));
  return server;
}

const http = createServer((req, res) => {
  if (req.method !== "POST") {
    res.writeHead(405, { Allow: "POST" }).end();
    return;
  }
  let raw = "";
  req.setEncoding("utf8");
  req.on("data", (piece) => { raw += piece; });
  req.on("end", async () => {
    const server = makeServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    res.on("close", () => { transport.close(); server.close(); });
    await server.connect(transport);
    await transport.handleRequest(req, res, JSON.parse(raw));
  });
});
http.listen(0, "127.0.0.1", () => console.log(`peer ${http.address().port}`));

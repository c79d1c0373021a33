#!/usr/bin/env node
// Stands in for opencode where a test must see exactly what opencode receives: accepts
// `serve --port P ...`, checks the Basic credentials from the two environment variables, and appends
// one JSON line per request (method, url, headers in arrival order, the body's length and SHA-256, and the
// body itself up to 64 KiB) to $PM_STANDIN_LOG. Like opencode, it answers prompt_async with 204.
import { createServer } from "node:http";
import { appendFileSync } from "node:fs";
import { createHash } from "node:crypto";

const args = process.argv.slice(2);
const port = Number(args[args.indexOf("--port") + 1]);
const expected = "Basic " + Buffer.from(
  `${process.env.OPENCODE_SERVER_USERNAME}:${process.env.OPENCODE_SERVER_PASSWORD}`).toString("base64");
const KEPT = 64 * 1024;

createServer((request, response) => {
  const chunks = [];
  const hash = createHash("sha256");
  let length = 0;
  request.on("data", (chunk) => {
    hash.update(chunk);
    length += chunk.length;
    if (length <= KEPT) chunks.push(chunk);
  });
  request.on("end", () => {
    const headers = [];
    for (let i = 0; i < request.rawHeaders.length; i += 2) headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
    const authorized = request.headers.authorization === expected;
    appendFileSync(process.env.PM_STANDIN_LOG, JSON.stringify({
      method: request.method, url: request.url, headers, authorized, bodyLength: length,
      bodySha256: hash.digest("hex"), body: length <= KEPT ? Buffer.concat(chunks).toString() : null,
    }) + "\n");
    if (!authorized) {
      response.writeHead(401, { "content-type": "text/plain" });
      return response.end("unauthorized");
    }
    if (request.url.split("?")[0].endsWith("/prompt_async")) {
      response.writeHead(204);
      return response.end();
    }
    response.writeHead(200, { "content-type": "application/json", "x-standin": "1" });
    response.end("[]");
  });
}).listen(port, "127.0.0.1");

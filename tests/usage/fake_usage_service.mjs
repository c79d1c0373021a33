// A stand-in for the OpenCode Go and ChatGPT usage endpoints on 127.0.0.1 (plain HTTP, or HTTPS with the
// certificate it is given). The script file is read anew for every request, so a test can change it
// between calls; it maps a path to {"status": 200, "body": "...", "delayMs": 0}; unscripted paths answer 404.
// Every request is logged as one JSON line {"method", "path", "headers": [[name, value], ...]} in the order
// the headers came. "listening <port>" goes to stdout once the server listens.
//
//   node fake_usage_service.mjs --script script.json --log requests.jsonl [--cert cert.pem --key key.pem]

import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { parseArgs } from 'node:util';

const { values: options } = parseArgs({
  options: {
    script: { type: 'string' },
    log: { type: 'string' },
    cert: { type: 'string' },
    key: { type: 'string' },
  },
});

function handle(request, response) {
  request.resume();
  request.on('end', () => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const headers = [];
    for (let i = 0; i < request.rawHeaders.length; i += 2) headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
    let script = {};
    try {
      script = JSON.parse(fs.readFileSync(options.script, 'utf8'));
    } catch {}
    // Logged once its answer is chosen, so a test that sees the request can change the script for the next.
    fs.appendFileSync(options.log, JSON.stringify({ method: request.method, path, headers }) + '\n');
    const entry = script[path] ?? { status: 404, body: '{"error":"not found"}' };
    setTimeout(() => {
      response.writeHead(entry.status ?? 200, { 'Content-Type': 'application/json' });
      response.end(entry.body ?? '');
    }, entry.delayMs ?? 0);
  });
}

const server = options.cert
  ? https.createServer({ cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) }, handle)
  : http.createServer(handle);
server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));

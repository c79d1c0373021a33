// A stand-in for a phone's push service on 127.0.0.1, over HTTPS with the certificate it is given. For
// every POST it checks what a real service relies on (the four headers, the VAPID token) and, since it
// also holds the phones' private keys, decrypts the body the way the phone would; then it answers the
// status scripted for the path.
//
//   node fake_push_service.mjs --cert cert.pem --key key.pem --script script.json --phones phones.json
//        [--log log.txt] [--port-file port.txt] [--port N] [--vapid-key KEY] [--any-header-order]
//
// script.json maps paths to answers: {"/ok": {"status": 201}, "/gone": {"status": 410},
//   "/busy": {"status": 503, "body": "..."}, "/slow": {"stall": true}}; unscripted paths answer 404.
// phones.json is written at start: {"origin": "https://127.0.0.1:PORT", "phones": {"/ok": {"subscription":
//   <as PushSubscription.toJSON() gives it>, "privateKey": ...}}}, one phone per scripted path.
// --vapid-key: k must be this key (the program's public key). --any-header-order: the five headers need not
// come in the program's order (TTL, Urgency, Content-Encoding, Content-Type, Authorization), as for other senders.
// The log gets, per request, "POST <path> <status> vapid ok" and "payload <path> <decrypted text>", or
// "POST <path> 400 rejected: <reason>"; a stalled request logs "stall" as its status and is never answered.
// "listening <port>" goes to stdout once phones.json and the port file are written.

import fs from 'node:fs';
import https from 'node:https';
import { parseArgs } from 'node:util';
import { checkVapid, decrypt, makePhone } from './phone.mjs';

const { values: options } = parseArgs({
  options: {
    cert: { type: 'string' },
    key: { type: 'string' },
    script: { type: 'string' },
    phones: { type: 'string' },
    log: { type: 'string' },
    'port-file': { type: 'string' },
    port: { type: 'string', default: '0' },
    'vapid-key': { type: 'string' },
    'any-header-order': { type: 'boolean', default: false },
  },
});

const script = JSON.parse(fs.readFileSync(options.script, 'utf8'));
const phones = Object.fromEntries(Object.keys(script).map((path) => [path, makePhone()]));
const stalled = new Set();

function log(line) {
  if (options.log) fs.appendFileSync(options.log, line + '\n');
  else process.stderr.write(line + '\n');
}

function writeAtomically(path, text) {
  fs.writeFileSync(path + '.tmp', text);
  fs.renameSync(path + '.tmp', path);
}

const HEADERS = [
  ['ttl', '86400'],
  ['urgency', 'high'],
  ['content-encoding', 'aes128gcm'],
  ['content-type', 'application/octet-stream'],
];

// The reason the request is not one a push service would take, or nothing.
function check(request, body, origin) {
  for (const [name, value] of HEADERS) {
    if (request.headers[name] !== value) return `${name} is ${JSON.stringify(request.headers[name])}`;
  }
  const order = request.rawHeaders
    .filter((_, index) => index % 2 === 0)
    .map((name) => name.toLowerCase())
    .filter((name) => [...HEADERS.map(([n]) => n), 'authorization'].includes(name));
  if (!options['any-header-order'] && order.join(',') !== 'ttl,urgency,content-encoding,content-type,authorization')
    return `header order ${order}`;
  try {
    checkVapid(request.headers.authorization, { origin, key: options['vapid-key'] });
  } catch (error) {
    return `vapid: ${error.message}`;
  }
  return null;
}

const server = https.createServer(
  { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) },
  (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const path = new URL(request.url, 'https://127.0.0.1').pathname;
      // The origin the sender addressed, by name or by address, as the token's audience must be.
      const origin = `https://${request.headers.host}`;
      const answer = (status, text = '') => {
        response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
        response.end(text);
      };
      if (request.method !== 'POST') return answer(405);
      const entry = script[path];
      if (!entry) {
        log(`POST ${path} 404 unknown`);
        return answer(404, 'unknown subscription');
      }
      const reason = check(request, Buffer.concat(chunks), origin);
      if (reason) {
        log(`POST ${path} 400 rejected: ${reason}`);
        return answer(400, reason);
      }
      let payload;
      try {
        const { plaintext } = decrypt(Buffer.concat(chunks), phones[path]);
        if (plaintext.length === 0 || plaintext[plaintext.length - 1] !== 2) throw new Error('no 0x02 delimiter');
        payload = plaintext.subarray(0, plaintext.length - 1).toString('utf8');
      } catch (error) {
        log(`POST ${path} 400 rejected: decrypt: ${error.message}`);
        return answer(400, `decrypt: ${error.message}`);
      }
      log(`POST ${path} ${entry.stall ? 'stall' : entry.status ?? 201} vapid ok`);
      log(`payload ${path} ${payload}`);
      if (entry.stall) {
        stalled.add(response);
        return;
      }
      answer(entry.status ?? 201, entry.body ?? '');
    });
  },
);

server.listen(Number(options.port), '127.0.0.1', () => {
  const port = server.address().port;
  const origin = `https://127.0.0.1:${port}`;
  const listed = {};
  for (const [path, phone] of Object.entries(phones)) {
    listed[path] = {
      subscription: {
        endpoint: origin + path,
        expirationTime: null,
        keys: { p256dh: phone.publicKey, auth: phone.auth },
      },
      compressedPublicKey: phone.compressedPublicKey,
      privateKey: phone.privateKey,
    };
  }
  writeAtomically(options.phones, JSON.stringify({ origin, phones: listed }, null, 2));
  if (options['port-file']) writeAtomically(options['port-file'], String(port));
  process.stdout.write(`listening ${port}\n`);
});

process.on('SIGTERM', () => process.exit(0));

// The phone's side of Web Push, written with node's crypto only so that it checks the program's messages
// independently: key generation, decryption of an aes128gcm body (RFC 8291) and verification of a VAPID
// Authorization header (RFC 8292).
//
//   node phone.mjs keys                  prints {"publicKey","compressedPublicKey","privateKey","auth"}
//   node phone.mjs decrypt < {"privateKey","auth","body"}       prints {"plaintext": hex, "recordSize", "keyIdLength"}
//   node phone.mjs public < {"privateKey"}                   prints {"publicKey"}
//   node phone.mjs verify < {"authorization","origin","key"?}   prints {"header","claims"} or exits 1
//
// Keys and bodies are base64url text. Failures print {"error": text} and exit 1.

import crypto from 'node:crypto';
import { pathToFileURL } from 'node:url';

const b64 = (buffer) => Buffer.from(buffer).toString('base64url');
const unb64 = (text) => Buffer.from(text, 'base64url');

export function makePhone() {
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.generateKeys();
  return {
    publicKey: b64(ecdh.getPublicKey(null, 'uncompressed')),
    compressedPublicKey: b64(ecdh.getPublicKey(null, 'compressed')),
    privateKey: b64(ecdh.getPrivateKey()),
    auth: b64(crypto.randomBytes(16)),
  };
}

// The plaintext of one aes128gcm record for this phone, delimiter included (so the caller sees it).
export function decrypt(body, phone) {
  if (body.length < 86 + 17) throw new Error(`body too short: ${body.length}`);
  const salt = body.subarray(0, 16);
  const recordSize = body.readUInt32BE(16);
  const keyIdLength = body[20];
  if (keyIdLength !== 65) throw new Error(`key id length ${keyIdLength}`);
  const senderKey = body.subarray(21, 86);
  const record = body.subarray(86);
  if (record.length > recordSize) throw new Error(`record of ${record.length} bytes over rs ${recordSize}`);
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.setPrivateKey(unb64(phone.privateKey));
  const shared = ecdh.computeSecret(senderKey);
  const keyInfo = Buffer.concat([Buffer.from('WebPush: info\0'), ecdh.getPublicKey(null, 'uncompressed'), senderKey]);
  const ikm = Buffer.from(crypto.hkdfSync('sha256', shared, unb64(phone.auth), keyInfo, 32));
  const cek = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: aes128gcm\0'), 16));
  const nonce = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: nonce\0'), 12));
  const decipher = crypto.createDecipheriv('aes-128-gcm', cek, nonce);
  decipher.setAuthTag(record.subarray(record.length - 16));
  const plaintext = Buffer.concat([decipher.update(record.subarray(0, record.length - 16)), decipher.final()]);
  return { plaintext, recordSize, keyIdLength };
}

// Checks "vapid t=<jwt>, k=<key>": ES256 signature against k, aud = origin, exp within now + 12 h ± 1 min,
// sub a mailto: URI, and k = `key` when given. Answers the decoded header text and claims.
export function checkVapid(authorization, { origin, key } = {}) {
  const match = /^vapid t=([^,\s]+), k=([A-Za-z0-9_-]+)$/.exec(authorization ?? '');
  if (!match) throw new Error(`not a vapid header: ${authorization}`);
  const [, token, k] = match;
  if (key !== undefined && k !== key) throw new Error('k is not the program key');
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error('token without three parts');
  const header = unb64(parts[0]).toString('utf8');
  if (header !== '{"typ":"JWT","alg":"ES256"}') throw new Error(`header ${header}`);
  const claimsText = unb64(parts[1]).toString('utf8');
  const claims = JSON.parse(claimsText);
  if (JSON.stringify(Object.keys(claims)) !== '["aud","exp","sub"]') throw new Error(`claims ${claimsText}`);
  const point = unb64(k);
  if (point.length !== 65 || point[0] !== 4) throw new Error('k is not an uncompressed point');
  const publicKey = crypto.createPublicKey({
    key: { kty: 'EC', crv: 'P-256', x: b64(point.subarray(1, 33)), y: b64(point.subarray(33)) },
    format: 'jwk',
  });
  const signature = unb64(parts[2]);
  if (signature.length !== 64) throw new Error(`signature of ${signature.length} bytes`);
  const signed = Buffer.from(`${parts[0]}.${parts[1]}`, 'ascii');
  if (!crypto.verify('sha256', signed, { key: publicKey, dsaEncoding: 'ieee-p1363' }, signature))
    throw new Error('bad signature');
  if (origin !== undefined && claims.aud !== origin) throw new Error(`aud ${claims.aud} is not ${origin}`);
  const expected = Math.floor(Date.now() / 1000) + 43200;
  if (!Number.isInteger(claims.exp) || Math.abs(claims.exp - expected) > 60) throw new Error(`exp ${claims.exp}`);
  if (typeof claims.sub !== 'string' || !claims.sub.startsWith('mailto:')) throw new Error(`sub ${claims.sub}`);
  return { header, claims: claimsText };
}

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

async function main(command) {
  if (command === 'keys') return makePhone();
  const input = await readStdin();
  if (command === 'decrypt') {
    const { plaintext, recordSize, keyIdLength } = decrypt(unb64(input.body), input);
    return { plaintext: plaintext.toString('hex'), recordSize, keyIdLength };
  }
  if (command === 'public') {
    const ecdh = crypto.createECDH('prime256v1');
    ecdh.setPrivateKey(unb64(input.privateKey));
    return { publicKey: b64(ecdh.getPublicKey(null, 'uncompressed')) };
  }
  if (command === 'verify') return checkVapid(input.authorization, { origin: input.origin, key: input.key });
  throw new Error(`unknown command ${command}`);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv[2]).then(
    (result) => process.stdout.write(JSON.stringify(result) + '\n'),
    (error) => {
      process.stdout.write(JSON.stringify({ error: String(error.message ?? error) }) + '\n');
      process.exit(1);
    },
  );
}

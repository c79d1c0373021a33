// The npm web-push library on the same work as bench_push_crypto, in the same run.
//
//   node peer.mjs crypto input.json   {rounds, payload, endpoint, subscription, vapid, phone, ours}
//       prints {"microseconds": per round, "peer": check, "ours": check}, each check "ok" or the reason
//   node peer.mjs send input.json     {payload, subscriptions, vapid}
//       prints {"milliseconds": total, "accepted": count}
//
// Checks decrypt a body with the phone's keys and verify its VAPID header (tests/push/phone.mjs).

import fs from 'node:fs';
import https from 'node:https';
import * as webpush from 'web-push';
import { checkVapid, decrypt } from '../../tests/push/phone.mjs';

const [command, file] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(file, 'utf8'));

function check(body, authorization, origin, phone, payload) {
  try {
    const { plaintext } = decrypt(body, phone);
    if (!plaintext.equals(Buffer.concat([Buffer.from(payload), Buffer.from([2])]))) return 'wrong plaintext';
    checkVapid(authorization, { origin });
    return 'ok';
  } catch (error) {
    return error.message;
  }
}

const options = (extra = {}) => ({
  vapidDetails: { subject: input.vapid.subject, publicKey: input.vapid.publicKey, privateKey: input.vapid.privateKey },
  TTL: 86400,
  urgency: 'high',
  contentEncoding: 'aes128gcm',
  ...extra,
});

if (command === 'crypto') {
  let details;
  const start = process.hrtime.bigint();
  for (let i = 0; i < input.rounds; ++i) details = webpush.generateRequestDetails(input.subscription, input.payload, options());
  const elapsed = Number(process.hrtime.bigint() - start) / 1000;
  const origin = new URL(input.endpoint).origin;
  process.stdout.write(
    JSON.stringify({
      microseconds: elapsed / input.rounds,
      peer: check(details.body, details.headers.Authorization, origin, input.phone, input.payload),
      ours: check(Buffer.from(input.ours.body, 'base64url'), input.ours.authorization, origin, input.phone, input.payload),
    }) + '\n',
  );
} else if (command === 'send') {
  // A fresh connection per request, as the program's client makes them.
  const agent = new https.Agent({ keepAlive: false });
  let accepted = 0;
  const start = process.hrtime.bigint();
  for (const subscription of input.subscriptions) {
    try {
      await webpush.sendNotification(subscription, input.payload, options({ agent, timeout: 20000 }));
      ++accepted;
    } catch (error) {
      process.stderr.write(`${error.statusCode ?? ''} ${error.body ?? error.message}\n`);
    }
  }
  const milliseconds = Number(process.hrtime.bigint() - start) / 1e6;
  process.stdout.write(JSON.stringify({ milliseconds, accepted }) + '\n');
} else {
  process.stderr.write(`unknown command ${command}\n`);
  process.exit(2);
}

// Opens `count` connections to 127.0.0.1:`port` that each send one byte and then nothing, in a process of its
// own so the caller's event loop stays free. Prints one line "connected N" once all are made, then, once the
// other side has closed every one of them, a JSON array of the milliseconds from the start to each close.
//   node tests/e2e/idle_clients.mjs <port> <count>
import { createConnection } from "node:net";

const [port, count] = process.argv.slice(2).map(Number);
if (!(port > 0 && port < 65536 && count > 0 && count <= 10000)) {
  console.error("usage: idle_clients.mjs <port 1-65535> <count 1-10000>");
  process.exit(2);
}
const started = Date.now();
const closedAt = [];
let connected = 0;
for (let i = 0; i < count; i += 1) {
  const socket = createConnection({ host: "127.0.0.1", port });
  socket.on("connect", () => {
    socket.write("G");
    if (++connected === count) console.log(`connected ${count}`);
  });
  // Reading (and dropping) what comes is how the other side's end shows.
  socket.resume();
  socket.on("error", () => {});
  socket.on("close", () => {
    closedAt.push(Date.now() - started);
    if (closedAt.length === count) console.log(JSON.stringify(closedAt));
  });
}

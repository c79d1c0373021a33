// A scripted stand-in for the few opencode routes a routine run uses, for the replies real opencode can't be
// made to give on cue (a failing status poll, a broken session reply, a failing abort). It re-reads the
// script file at every request: {"GET /path": {"code": 200, "reply": <JSON>} or {"raw": "<body>"}, ...,
// "status": [one answer per GET /session/status poll, the last repeated]}, and appends every request
// ({"key", "directory", "body"}) to the log file as a JSON line. Prints "fake-opencode <port>".
import { createServer } from "node:http";
import { appendFileSync, readFileSync } from "node:fs";

const [scriptPath, logPath] = process.argv.slice(2);
let polls = 0;
const server = createServer((req, res) => {
  let body = "";
  req.setEncoding("utf8");
  req.on("data", (piece) => { body += piece; });
  req.on("end", () => {
    const url = new URL(req.url, "http://127.0.0.1");
    const key = `${req.method} ${url.pathname}`;
    appendFileSync(logPath, JSON.stringify({ key, directory: url.searchParams.get("directory"), body }) + "\n");
    const script = JSON.parse(readFileSync(scriptPath, "utf8"));
    let answer = script[key];
    if (key === "GET /session/status" && Array.isArray(script.status)) answer = script.status[Math.min(polls++, script.status.length - 1)];
    if (!answer) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return res.end(`no route ${key}`);
    }
    res.writeHead(answer.code ?? 200, { "Content-Type": "application/json" });
    res.end(answer.raw ?? JSON.stringify(answer.reply ?? null));
  });
});
server.listen(0, "127.0.0.1", () => console.log(`fake-opencode ${server.address().port}`));
process.on("SIGTERM", () => process.exit(0));

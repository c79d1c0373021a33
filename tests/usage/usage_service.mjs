// Starts tests/usage/fake_usage_service.mjs in `folder` for a test: { origin, answer(path, status, body), requests() }.
// `answer` rewrites the script the service reads anew per request; `requests` reads its log.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startProcess } from "../e2e/harness.mjs";

export async function startUsageService(folder) {
  mkdirSync(folder, { recursive: true });
  const script = join(folder, "script.json");
  const log = join(folder, "requests.jsonl");
  writeFileSync(script, "{}");
  const service = startProcess(process.execPath, [fileURLToPath(new URL("./fake_usage_service.mjs", import.meta.url)),
    "--script", script, "--log", log]);
  const line = await service.waitForLine(/^listening \d+$/);
  return {
    origin: `http://127.0.0.1:${line.split(" ")[1]}`,
    answer(path, status, body) {
      const all = JSON.parse(readFileSync(script, "utf8"));
      all[path] = { status, body: typeof body === "string" ? body : JSON.stringify(body) };
      writeFileSync(script, JSON.stringify(all));
    },
    requests: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
  };
}

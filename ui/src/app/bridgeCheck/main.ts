import { publishBridgeCheck, runBridgeCheck } from "./runBridgeCheck";

let started = false;

async function start(): Promise<void> {
  if (started) return;
  started = true;
  const domContentLoadedAt = performance.now();
  const domContentLoadedEpochMs = Date.now();
  const output = document.getElementById("result");
  const result = await runBridgeCheck({ search: window.location.search, domContentLoadedAt, domContentLoadedEpochMs });
  await publishBridgeCheck(result, { document, output: output ?? document.createElement("pre") }, window.location.search);
}

// A deferred module runs before DOMContentLoaded; "load" covers a late start.
if (document.readyState === "complete") {
  void start();
} else {
  document.addEventListener("DOMContentLoaded", () => void start(), { once: true });
  window.addEventListener("load", () => void start(), { once: true });
}

import { errorText, invokeCommand } from "../../bridge";
import { publishBridgeCheck, runBridgeCheck } from "./runBridgeCheck";
import { watchZoom } from "./watchZoom";

let started = false;

async function start(): Promise<void> {
  if (started) return;
  started = true;
  const domContentLoadedAt = performance.now();
  const domContentLoadedEpochMs = Date.now();
  const output = document.getElementById("result");
  const result = await runBridgeCheck({ search: window.location.search, domContentLoadedAt, domContentLoadedEpochMs });
  await publishBridgeCheck(result, { document, output: output ?? document.createElement("pre") }, window.location.search);
  // With `watch=1` the page goes on reporting its size to the test host's "probe_report" for its lifetime.
  if (new URLSearchParams(window.location.search).get("watch") === "1") {
    watchZoom(window, (zoom) => {
      invokeCommand("probe_report", { zoom }).catch((error: unknown) => console.warn(`[bridge-check] ${errorText(error)}`));
    });
  }
}

// A deferred module runs before DOMContentLoaded; "load" covers a late start.
if (document.readyState === "complete") {
  void start();
} else {
  document.addEventListener("DOMContentLoaded", () => void start(), { once: true });
  window.addEventListener("load", () => void start(), { once: true });
}

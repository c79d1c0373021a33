import { afterEach, expect, it, vi } from "vitest";

import { FakeBridge } from "./testing/fakeBridge";
import { NOT_IN_DESKTOP_APP } from "./commands";
import { openPath, openUrl, revealInFolder } from "./opener";

afterEach(() => {
  vi.unstubAllGlobals();
});

it("hands the opener the keys it reads, and fails outside the app", async () => {
  await expect(openUrl("https://x.test")).rejects.toThrow(NOT_IN_DESKTOP_APP);
  const bridge = new FakeBridge();
  for (const name of ["open_url", "open_path", "reveal_item_in_dir"]) bridge.command(`plugin:opener|${name}`, () => null);
  bridge.command("plugin:opener|open_url", (args) => {
    if (!String(args?.url).startsWith("https:")) throw `Not allowed to open url ${String(args?.url)}`;
    return null;
  });
  vi.stubGlobal("window", { __PELLMORANE__: bridge });
  await openUrl("https://x.test");
  await openUrl("https://x.test", "firefox");
  await openPath("/tmp/a b.txt");
  await revealInFolder("/tmp/a");
  await revealInFolder(["/tmp/a", "/tmp/b"]);
  await expect(openUrl("file:///etc/hosts")).rejects.toThrow("Not allowed to open url file:///etc/hosts");
  expect(bridge.calls.map((c) => [c.cmd.split("|")[1], c.args])).toEqual([
    ["open_url", { url: "https://x.test" }],
    ["open_url", { url: "https://x.test", with: "firefox" }],
    ["open_path", { path: "/tmp/a b.txt" }],
    ["reveal_item_in_dir", { path: "/tmp/a" }],
    ["reveal_item_in_dir", { paths: ["/tmp/a", "/tmp/b"] }],
    ["open_url", { url: "file:///etc/hosts" }],
  ]);
});

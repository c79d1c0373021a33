// The window tests' stand-in for the interface's quit flow: on "hub://quit" it calls app_quit at once.
// The window's title says when the listener is in place, so a test knows when to press the tray's quit.

import type { PellmoraneBridge } from "../../bridge/types";

const bridge: PellmoraneBridge | undefined = window.__PELLMORANE__;
if (bridge) {
  void bridge
    .listen("hub://quit", () => {
      void bridge.invoke("app_quit");
    })
    .then(() => bridge.invoke("plugin:window|set_title", { value: "quit-check ready" }));
}

// The page's hub: the close request and the tray's quit at boot, and the unsaved-files question before a
// project switch. Its three commands are among the actions of ./commands.
import { createHub, pageHubDeps } from "../features/hub";
import { project } from "../features/project";
import { closeAllTerminals } from "../features/terminal";
import { onBoot } from "./page";

export const hub = createHub({ ...pageHubDeps, closeAllTerminals });

onBoot("commands", () => {
  project.setBeforeSwitch(() => hub.confirmLeaving("switch"));
});

// Registered before anything is awaited, so a close request right after the page shows is handled.
onBoot("window", () => {
  hub.connect();
});

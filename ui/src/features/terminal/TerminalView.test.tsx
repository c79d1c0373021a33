// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, expect, it } from "vitest";

import type { ShellInfo } from "../../bridge/terminal";
import { menus } from "../widgets";
import { createTerminals, type TerminalSurface } from "./terminalStore";
import { TerminalView } from "./TerminalView";

afterEach(() => {
  cleanup();
  menus.closeMenu();
});

const SHELLS: ShellInfo[] = [
  { id: "bash", name: "Bash", path: "/bin/bash" },
  { id: "pwsh", name: "PowerShell 7", path: "/usr/bin/pwsh" },
  { id: "sh", name: "POSIX shell", path: "/bin/sh" },
];

const surface = (): TerminalSurface => ({
  cols: 80, rows: 24, write() {}, clear() {}, focus() {}, onInput() {}, onResize() {}, attach: () => () => {}, dispose() {},
});

function setup(stored: string | null) {
  const spawned: Array<string | null> = [];
  const api = createTerminals({
    spawn: async (args) => void spawned.push(args.shell),
    write: async () => {},
    resize: async () => {},
    ack: async () => {},
    kill: async () => {},
    killAll: async () => {},
    shells: async () => SHELLS,
    createSurface: surface,
    root: () => "/home/ana/proyecto",
    loadDefaultShell: () => stored,
    saveDefaultShell: () => {},
    showPanel: () => {},
    warn: () => {},
    toastError: () => {},
    toastErrorOnce: () => {},
    now: () => 1,
  });
  return { api, spawned };
}

it("opens exactly one terminal on the first mount, titled by its shell, and keeps a stale default out of titles and menu", async () => {
  const { api, spawned } = setup("zsh"); // stored, but no longer installed
  const view = render(<StrictMode><TerminalView api={api} /></StrictMode>);
  await act(async () => {
    await api.startTerminals();
  });
  expect(api.store.getState().terminals).toHaveLength(1);
  expect(spawned).toEqual(["zsh"]); // the program takes its first shell for it
  expect(view.container.querySelector(".terminal-item.active .terminal-item-title")?.textContent).toBe("Bash · proyecto");
  expect(view.container.querySelector(".terminal-list-actions button")?.getAttribute("title")).toBe("Nueva terminal");

  fireEvent.click(view.getByTitle("Elegir shell predeterminado"));
  const items = menus.store.getState().menu?.items ?? [];
  expect(items.map((i) => ("label" in i ? [i.label, i.icon] : []))).toEqual([
    ["Bash", "terminal-bash"], ["PowerShell 7", "terminal-powershell"], ["POSIX shell", "terminal-bash"],
  ]);
  const posix = items[2]!;
  act(() => {
    if ("run" in posix) posix.run();
  });
  expect(spawned.at(-1)).toBe("sh");
  expect(view.container.querySelector(".terminal-item.active .terminal-item-title")?.textContent).toBe("POSIX shell · proyecto");
  expect(view.getByTitle("Nueva terminal (POSIX shell)")).toBeTruthy();
  fireEvent.click(view.getByTitle("Elegir shell predeterminado"));
  expect(menus.store.getState().menu?.items.map((i) => ("icon" in i ? i.icon : null))).toEqual(["terminal-bash", "terminal-powershell", "check"]);

  // Closing an item does not select it first; the exited dimming follows the record.
  const first = view.container.querySelectorAll(".terminal-item")[0]!;
  await act(async () => {
    fireEvent.click(first.querySelector(".terminal-kill")!);
  });
  expect(api.store.getState().terminals.map((t) => t.shell)).toEqual(["sh"]);
  expect(view.container.querySelectorAll(".terminal-item")).toHaveLength(1);
});

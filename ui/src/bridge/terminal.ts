// The program's terminals: shells on pseudo-terminals whose output streams over a page channel.
import { invokeCommand, newChannel } from "./commands";

export interface ShellInfo {
  id: string;
  name: string;
  path: string;
}

export interface TermSpawnArgs {
  id: string;
  cwd: string;
  // null lets the program take its first shell.
  shell: string | null;
  cols: number;
  rows: number;
}

// code is null when the shell ended without one.
export type TerminalEvent = { kind: "data"; data: string } | { kind: "exit"; code: number | null };

export const terminalShells = () => invokeCommand<ShellInfo[]>("terminal_shells");

// Answers once the shell runs; `onEvent` may hear output before that. Output comes as bare text.
export const terminalSpawn = async (args: TermSpawnArgs, onEvent: (event: TerminalEvent) => void) =>
  invokeCommand<void>("terminal_spawn", {
    args,
    onEvent: newChannel<TerminalEvent | string>((message) =>
      onEvent(typeof message === "string" ? { kind: "data", data: message } : message)),
  });

export const terminalWrite = (id: string, data: string) => invokeCommand<void>("terminal_write", { id, data });
export const terminalResize = (id: string, cols: number, rows: number) => invokeCommand<void>("terminal_resize", { id, cols, rows });
// `chars` more characters of the terminal's output drawn (as JavaScript counts them): the program holds a
// terminal's output to what the page has drawn.
export const terminalAck = (id: string, chars: number) => invokeCommand<void>("terminal_ack", { id, chars });
export const terminalKill = (id: string) => invokeCommand<void>("terminal_kill", { id });
export const terminalKillAll = () => invokeCommand<void>("terminal_kill_all");

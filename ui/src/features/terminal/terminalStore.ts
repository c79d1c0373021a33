// The panel's terminals: one record per shell in creation order, the active one, the program's shells
// and the default shell; each record's screen is a surface kept outside the store.
import { createStore, type StoreApi } from "zustand/vanilla";

import { baseName } from "../../base/path";
import { shellKindOf, type ShellKind } from "../../base/shellQuote";
import { errorText } from "../../base/errors";
import {
  terminalAck, terminalKill, terminalKillAll, terminalResize, terminalShells, terminalSpawn, terminalWrite,
  type ShellInfo, type TermSpawnArgs, type TerminalEvent,
} from "../../bridge/terminal";

export interface TerminalRecord {
  id: string;
  // The shell asked for; null leaves the choice to the program.
  shell: string | null;
  cwd: string;
  exited: boolean;
  exitCode: number | null;
}

export interface TerminalState {
  terminals: TerminalRecord[];
  activeId: string | null;
  shells: ShellInfo[];
  defaultShell: string | null;
}

// What the store needs of a terminal's screen; the page's is xterm.js.
export interface TerminalSurface {
  readonly cols: number;
  readonly rows: number;
  // `drawn` runs once the data is on the screen.
  write(data: string, drawn?: () => void): void;
  // Screen and scrollback.
  clear(): void;
  focus(): void;
  onInput(listener: (data: string) => void): void;
  onResize(listener: (cols: number, rows: number) => void): void;
  // Shows the surface inside `container`, fitted to it; answers the detach.
  attach(container: HTMLElement): () => void;
  dispose(): void;
}

export interface TerminalDeps {
  spawn(args: TermSpawnArgs, onEvent: (event: TerminalEvent) => void): Promise<void>;
  write(id: string, data: string): Promise<void>;
  resize(id: string, cols: number, rows: number): Promise<void>;
  ack(id: string, chars: number): Promise<void>;
  kill(id: string): Promise<void>;
  killAll(): Promise<void>;
  shells(): Promise<ShellInfo[]>;
  createSurface(): TerminalSurface;
  root(): string | null;
  loadDefaultShell(): string | null;
  saveDefaultShell(id: string | null): void;
  showPanel(): void;
  warn(title: string): void;
  toastError(title: string, detail: string): void;
  // An error toast that is not stacked again while the same one is shown: typing fails once per key.
  toastErrorOnce(title: string, detail: string): void;
  now(): number;
}

// The program's side of the deps.
export const bridgeTerminalDeps = Object.freeze({
  spawn: terminalSpawn,
  write: terminalWrite,
  resize: terminalResize,
  ack: terminalAck,
  kill: terminalKill,
  killAll: terminalKillAll,
  shells: terminalShells,
}) satisfies Partial<TerminalDeps>;

export interface NewTerminalOptions {
  cwd?: string;
  shell?: string | null;
  show?: boolean;
}

export interface RunOptions {
  cwd?: string;
  newTerminal?: boolean;
}

// A line, or a line made for the target's shell so names can be quoted for it.
export type TerminalLine = string | ((kind: ShellKind) => string);

// Drawn output is acknowledged in steps of at least this many characters (a big message at once), well under
// the 131,072 left unacknowledged below which the program reads a terminal's pty again: each acknowledgement is a
// round trip, and a flood is a few of them per frame at most.
export const ACK_CHARS = 32768;

export const TERMINAL_TEXTS = Object.freeze({
  noProject: "Abrí un proyecto para usar la terminal",
  spawnFailed: "No se pudo iniciar el shell: ",
  writeFailed: "No se pudo escribir en la terminal",
});

const DIM = "\x1b[2m";
const RED = "\x1b[31m";
const RESET = "\x1b[0m";

export function exitLine(code: number | null): string {
  return `\r\n${DIM}[proceso terminado${code === null ? "" : ` · código ${code}`}]${RESET}\r\n`;
}

export const spawnFailureLine = (error: string): string => `${RED}${TERMINAL_TEXTS.spawnFailed}${error}${RESET}\r\n`;

// Every line break a carriage return, and one more to run the last line.
export const typedLine = (text: string): string => `${text.replace(/\r?\n/g, "\r")}\r`;

// The listed shell a terminal runs: the one it asked for, else the program's first.
export function shellOf(shell: string | null, shells: readonly ShellInfo[]): ShellInfo | null {
  return shells.find((s) => s.id === shell) ?? shells[0] ?? null;
}

export function terminalTitle(record: Pick<TerminalRecord, "shell" | "cwd">, shells: readonly ShellInfo[]): string {
  return `${shellOf(record.shell, shells)?.name ?? "Terminal"} · ${baseName(record.cwd)}`;
}

interface Live {
  surface: TerminalSurface;
  // True once the shell runs; false when it could not start.
  started: Promise<boolean>;
}

// Each terminal's input reaches the program in the order it was typed. The program answers every call on a
// thread of its own, so two writes in flight could land swapped: one write is in flight at a time, and what is
// typed meanwhile goes as one write after it.
export function orderedWrites(write: (id: string, data: string) => Promise<void>): (id: string, data: string) => Promise<void> {
  type Lane = { pending: string; waiting: Array<{ resolve: () => void; reject: (failure: unknown) => void }> };
  const lanes = new Map<string, Lane>();
  async function pump(id: string, lane: Lane): Promise<void> {
    while (lane.waiting.length > 0) {
      const { pending, waiting } = lane;
      lane.pending = "";
      lane.waiting = [];
      try {
        await write(id, pending);
        for (const w of waiting) w.resolve();
      } catch (failure) {
        for (const w of waiting) w.reject(failure);
      }
    }
    lanes.delete(id);
  }
  return (id, data) => new Promise<void>((resolve, reject) => {
    let lane = lanes.get(id);
    const idle = !lane;
    if (!lane) lanes.set(id, (lane = { pending: "", waiting: [] }));
    lane.pending += data;
    lane.waiting.push({ resolve, reject });
    if (idle) void pump(id, lane);
  });
}

export function createTerminals(deps: TerminalDeps) {
  const store: StoreApi<TerminalState> = createStore<TerminalState>()(() => ({
    terminals: [],
    activeId: null,
    shells: [],
    defaultShell: deps.loadDefaultShell(),
  }));
  const get = () => store.getState();
  const live = new Map<string, Live>();
  const write = orderedWrites(deps.write);
  let counter = 0;
  let starting: Promise<void> | undefined;

  const update = (id: string, change: Partial<TerminalRecord>) =>
    store.setState((s) => ({ terminals: s.terminals.map((t) => (t.id === id ? { ...t, ...change } : t)) }));

  // Ends the terminals a reload left running, then reads the shells; once per page.
  function startTerminals(): Promise<void> {
    starting ??= (async () => {
      // Nothing left over is the usual case; a shell a reload left behind ends with the program anyway.
      await deps.killAll().catch(() => {});
      try {
        store.setState({ shells: await deps.shells() });
      } catch {
        store.setState({ shells: [] });
      }
    })();
    return starting;
  }

  function newTerminal(options: NewTerminalOptions = {}): string {
    const cwd = options.cwd ?? deps.root();
    if (!cwd) {
      deps.warn(TERMINAL_TEXTS.noProject);
      return "";
    }
    counter += 1;
    const id = `term-${deps.now()}-${counter}`;
    const shell = options.shell !== undefined ? options.shell : get().defaultShell;
    const surface = deps.createSurface();
    let drawn = 0;
    const onDrawn = (chars: number) => {
      drawn += chars;
      if (drawn < ACK_CHARS || !live.has(id)) return;
      // It fails only once the terminal or the page's connection is gone, when nothing waits for it.
      void deps.ack(id, drawn).catch(() => {});
      drawn = 0;
    };
    const onEvent = (event: TerminalEvent) => {
      if (!live.has(id)) return;
      if (event.kind === "data") surface.write(event.data, () => onDrawn(event.data.length));
      else {
        surface.write(exitLine(event.code));
        update(id, { exited: true, exitCode: event.code });
      }
    };
    const entry: Live = { surface, started: Promise.resolve(false) };
    live.set(id, entry);
    surface.onInput((data) => typeInto(id, data));
    // A lost size is sent again with the next fit; a shell that is gone has said so on its screen.
    surface.onResize((cols, rows) => void deps.resize(id, cols, rows).catch(() => {}));
    entry.started = deps.spawn({ id, cwd, shell, cols: surface.cols, rows: surface.rows }, onEvent).then(
      () => {
        // The surface may have been fitted while the shell started.
        // As any resize: the next fit sends the size again.
        if (live.has(id)) void deps.resize(id, surface.cols, surface.rows).catch(() => {});
        return true;
      },
      (failure: unknown) => {
        if (live.has(id)) {
          surface.write(spawnFailureLine(errorText(failure)));
          update(id, { exited: true });
        }
        return false;
      },
    );
    store.setState((s) => ({ terminals: [...s.terminals, { id, shell, cwd, exited: false, exitCode: null }], activeId: id }));
    if (options.show !== false) deps.showPanel();
    return id;
  }

  async function closeTerminal(id: string): Promise<void> {
    const entry = live.get(id);
    if (!entry) return;
    live.delete(id);
    // A kill sent before the program has the shell would find nothing and leave the shell running: wait
    // for the start. The usual failure is a shell that already ended ("la terminal ya no existe").
    if (await entry.started) await deps.kill(id).catch(() => {});
    entry.surface.dispose();
    store.setState((s) => {
      const terminals = s.terminals.filter((t) => t.id !== id);
      const activeId = s.activeId === id ? (terminals.at(-1)?.id ?? null) : s.activeId;
      return { terminals, activeId };
    });
  }

  // Without waiting for the kills: the quit flow ends the program next.
  function closeAllTerminals(): void {
    for (const id of [...live.keys()]) void closeTerminal(id);
  }

  function setActiveTerminal(id: string): void {
    if (get().terminals.some((t) => t.id === id)) store.setState({ activeId: id });
  }

  const focusTerminal = (id: string) => live.get(id)?.surface.focus();

  function attachTerminal(id: string, container: HTMLElement): () => void {
    return live.get(id)?.surface.attach(container) ?? (() => {});
  }

  function clearTerminal(id: string): void {
    const entry = live.get(id);
    if (!entry) return;
    entry.surface.clear();
    typeInto(id, "\f");
  }

  // Keys for a shell that ended go nowhere: its screen already says it ended. A failed write is shown, once
  // while it stays the same, so a terminal that takes no input says so instead of swallowing the keys.
  function typeInto(id: string, data: string): void {
    if (get().terminals.find((t) => t.id === id)?.exited) return;
    write(id, data).catch((failure: unknown) => {
      if (live.has(id)) deps.toastErrorOnce(TERMINAL_TEXTS.writeFailed, errorText(failure));
    });
  }

  function setDefaultShell(id: string): void {
    store.setState({ defaultShell: id });
    deps.saveDefaultShell(id);
  }

  // The kind of shell a terminal runs, for quoting.
  function kindOf(id: string): ShellKind {
    const record = get().terminals.find((t) => t.id === id);
    const shell = shellOf(record?.shell ?? null, get().shells)?.id ?? record?.shell ?? "";
    return shellKindOf(shell);
  }

  // Types `line` into the active terminal, or a new one; resolves once it is written (or failed).
  async function runInTerminal(line: TerminalLine, options: RunOptions = {}): Promise<void> {
    const active = get().terminals.find((t) => t.id === get().activeId);
    let target = !options.newTerminal && active && !active.exited ? active.id : "";
    if (!target) target = newTerminal({ ...(options.cwd ? { cwd: options.cwd } : {}), show: false });
    if (!target) return;
    deps.showPanel();
    setActiveTerminal(target);
    const entry = live.get(target);
    if (!entry || !(await entry.started) || !live.has(target)) return;
    const text = typeof line === "function" ? line(kindOf(target)) : line;
    try {
      await write(target, typedLine(text));
    } catch (failure) {
      deps.toastError(TERMINAL_TEXTS.writeFailed, errorText(failure));
    }
    focusTerminal(target);
  }

  return {
    store,
    startTerminals,
    newTerminal,
    attachTerminal,
    focusTerminal,
    closeTerminal,
    closeAllTerminals,
    setActiveTerminal,
    runInTerminal,
    clearTerminal,
    setDefaultShell,
    kindOf,
  };
}

export type TerminalsApi = ReturnType<typeof createTerminals>;

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { quoteForShell } from "../../base/shellQuote";
import type { ShellInfo } from "../../bridge/terminal";
import { FakeBridge } from "../../bridge/testing/fakeBridge";
import { createToasts } from "../widgets/toastStore";
import { isTerminalLink } from "./links";
import { ACK_CHARS, bridgeTerminalDeps, createTerminals, orderedWrites, type TerminalDeps, type TerminalSurface } from "./terminalStore";

// A screen that keeps what was written and can be "fitted" by the test.
class Screen implements TerminalSurface {
  cols = 80;
  rows = 24;
  written = "";
  // What was written and not drawn yet: draw() draws it.
  undrawn: Array<() => void> = [];
  disposed = false;
  cleared = 0;
  input: (data: string) => void = () => {};
  resized: (cols: number, rows: number) => void = () => {};
  write(data: string, drawn?: () => void) {
    this.written += data;
    if (drawn) this.undrawn.push(drawn);
  }
  draw() {
    for (const drawn of this.undrawn.splice(0)) drawn();
  }
  clear() {
    this.cleared++;
  }
  focus() {}
  onInput(listener: (data: string) => void) {
    this.input = listener;
  }
  onResize(listener: (cols: number, rows: number) => void) {
    this.resized = listener;
  }
  attach() {
    return () => {};
  }
  dispose() {
    this.disposed = true;
  }
  fit(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    this.resized(cols, rows);
  }
}

const SHELLS: ShellInfo[] = [
  { id: "fish", name: "Fish", path: "/usr/bin/fish" },
  { id: "bash", name: "Bash", path: "/bin/bash" },
  { id: "pwsh", name: "PowerShell 7", path: "/usr/bin/pwsh" },
  { id: "sh", name: "POSIX shell", path: "/bin/sh" },
];

let bridge: FakeBridge;
// Spawn answers the test holds, by terminal id.
let spawns: Map<string, { resolve: () => void; reject: (e: string) => void; channel: unknown }>;
let holdSpawns: boolean;

beforeEach(() => {
  bridge = new FakeBridge();
  spawns = new Map();
  holdSpawns = false;
  bridge
    .command("terminal_kill_all", () => null)
    .command("terminal_shells", () => SHELLS)
    .command("terminal_spawn", (a) => {
      const args = a?.args as { id: string };
      if (!holdSpawns) {
        spawns.set(args.id, { resolve: () => {}, reject: () => {}, channel: a?.onEvent });
        return null;
      }
      return new Promise((resolve, reject) => spawns.set(args.id, { resolve: () => resolve(null), reject, channel: a?.onEvent }));
    })
    .command("terminal_write", () => null)
    .command("terminal_resize", () => null)
    .command("terminal_ack", () => null)
    .command("terminal_kill", () => null);
  vi.stubGlobal("window", { __PELLMORANE__: bridge });
});
afterEach(() => vi.unstubAllGlobals());

function setup(over: Partial<TerminalDeps> = {}) {
  const screens: Screen[] = [];
  const toasts: string[][] = [];
  let root: string | null = "/home/ana/proyecto";
  let stored: string | null = null;
  const api = createTerminals({
    ...bridgeTerminalDeps,
    createSurface: () => {
      const screen = new Screen();
      screens.push(screen);
      return screen;
    },
    root: () => root,
    loadDefaultShell: () => stored,
    saveDefaultShell: (id) => void (stored = id),
    showPanel: () => toasts.push(["panel"]),
    warn: (title) => toasts.push(["warn", title]),
    toastError: (title, detail) => toasts.push(["error", title, detail]),
    toastErrorOnce: (title, detail) => toasts.push(["error", title, detail]),
    now: () => 1765900000123,
    ...over,
  });
  return { api, screens, toasts, setRoot: (r: string | null) => void (root = r), stored: () => stored };
}

const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("terminal store", () => {
  it("names terminals by time and page counter, spawns at 80x24 and sends the fitted size once the shell runs", async () => {
    holdSpawns = true;
    const { api, screens } = setup();
    const first = api.newTerminal();
    const second = api.newTerminal({ cwd: "/tmp/otra", shell: "bash" });
    expect([first, second]).toEqual(["term-1765900000123-1", "term-1765900000123-2"]);
    expect(calls("terminal_spawn").map((a) => a?.args)).toEqual([
      { id: first, cwd: "/home/ana/proyecto", shell: null, cols: 80, rows: 24 },
      { id: second, cwd: "/tmp/otra", shell: "bash", cols: 80, rows: 24 },
    ]);
    screens[0]!.fit(132, 40); // fitted while the shell starts
    spawns.get(first)!.resolve();
    await settle();
    expect(calls("terminal_resize")).toEqual([{ id: first, cols: 132, rows: 40 }, { id: first, cols: 132, rows: 40 }]);
    expect(api.store.getState().activeId).toBe(second);
  });

  it("writes output as it comes and ends with the dimmed exit line, with and without a code", async () => {
    const { api, screens } = setup();
    const cases: Array<[number | null, string]> = [
      [3, "\r\n\x1b[2m[proceso terminado · código 3]\x1b[0m\r\n"],
      [0, "\r\n\x1b[2m[proceso terminado · código 0]\x1b[0m\r\n"],
      [null, "\r\n\x1b[2m[proceso terminado]\x1b[0m\r\n"],
    ];
    for (const [i, [code, line]] of cases.entries()) {
      const id = api.newTerminal();
      await settle();
      const channel = spawns.get(id)!.channel;
      bridge.send(channel, "$ exit\r\n"); // output comes as bare text
      bridge.send(channel, { kind: "exit", code });
      expect(screens[i]!.written).toBe(`$ exit\r\n${line}`);
      expect(api.store.getState().terminals.find((t) => t.id === id)).toMatchObject({ exited: true, exitCode: code });
    }
  });

  it("acknowledges output once drawn, in steps of ACK_CHARS characters as JavaScript counts them", async () => {
    const { api, screens } = setup();
    const id = api.newTerminal();
    await settle();
    const channel = spawns.get(id)!.channel;
    bridge.send(channel, "a".repeat(ACK_CHARS - 1));
    expect(calls("terminal_ack")).toEqual([]);
    screens[0]!.draw();
    expect(calls("terminal_ack")).toEqual([]); // below one step
    bridge.send(channel, { kind: "data", data: "😀" }); // two units, as a record
    expect(calls("terminal_ack")).toEqual([]); // written, not drawn
    screens[0]!.draw();
    expect(calls("terminal_ack")).toEqual([{ id, chars: ACK_CHARS + 1 }]);
    bridge.send(channel, "b".repeat(3 * ACK_CHARS));
    screens[0]!.draw();
    expect(calls("terminal_ack")).toEqual([{ id, chars: ACK_CHARS + 1 }, { id, chars: 3 * ACK_CHARS }]);
    await api.closeTerminal(id);
    bridge.send(channel, { kind: "data", data: "c".repeat(ACK_CHARS) });
    screens[0]!.draw();
    expect(calls("terminal_ack")).toHaveLength(2); // a closed terminal acknowledges nothing
  });

  it("a terminal closed while its shell starts is ended once the program has it; one that failed to start is not", async () => {
    holdSpawns = true;
    const { api } = setup();
    const started = api.newTerminal();
    const failed = api.newTerminal();
    const closing = [api.closeTerminal(started), api.closeTerminal(failed)];
    await settle();
    expect(calls("terminal_kill")).toEqual([]);
    spawns.get(started)!.resolve();
    spawns.get(failed)!.reject("no se pudo iniciar el shell: x");
    await Promise.all(closing);
    expect(calls("terminal_kill")).toEqual([{ id: started }]);
  });

  it("shows a spawn failure in red inside the terminal, never as a toast, and runs the next line in a new one", async () => {
    holdSpawns = true;
    const { api, screens, toasts } = setup();
    const id = api.newTerminal();
    spawns.get(id)!.reject("no se pudo iniciar el shell: Permission denied");
    await settle();
    expect(screens[0]!.written).toBe("\x1b[31mNo se pudo iniciar el shell: no se pudo iniciar el shell: Permission denied\x1b[0m\r\n");
    expect(api.store.getState().terminals[0]).toMatchObject({ exited: true, exitCode: null });
    expect(toasts.filter((t) => t[0] !== "panel")).toEqual([]);
    void api.runInTerminal("ls");
    expect(api.store.getState().terminals).toHaveLength(2);
    expect(api.store.getState().activeId).not.toBe(id);
  });

  it("closing the active one of three activates the last, after killing it and disposing its screen", async () => {
    const { api, screens } = setup();
    const [a, b, c] = [api.newTerminal(), api.newTerminal(), api.newTerminal()];
    api.setActiveTerminal(a);
    await api.closeTerminal(a);
    expect(calls("terminal_kill")).toEqual([{ id: a }]);
    expect(screens[0]!.disposed).toBe(true);
    expect(api.store.getState()).toMatchObject({ activeId: c, terminals: [{ id: b }, { id: c }] });
    await api.closeTerminal(b); // not the active one: the active stays
    expect(api.store.getState().activeId).toBe(c);
    api.closeAllTerminals();
    await settle();
    expect(api.store.getState()).toMatchObject({ activeId: null, terminals: [] });
  });

  it("types a command line only after the shell started, each line ended by a carriage return", async () => {
    holdSpawns = true;
    const { api } = setup();
    const running = api.runInTerminal("echo uno\r\necho dos\n");
    await settle();
    const id = api.store.getState().activeId!;
    expect(calls("terminal_write")).toEqual([]);
    spawns.get(id)!.resolve();
    await running;
    expect(calls("terminal_write")).toEqual([{ id, data: "echo uno\recho dos\r\r" }]);
    await api.runInTerminal("pwd");
    expect(calls("terminal_write").at(-1)).toEqual({ id, data: "pwd\r" });
  });

  it("gives a line function the kind of the target's shell, the program's first for none or an unlisted one", async () => {
    const { api } = setup();
    await api.startTerminals();
    const name = "a $(touch x) `b`.txt";
    const cases: Array<[string | null, string]> = [
      [null, quoteForShell(name, "fish")],
      ["gone", quoteForShell(name, "fish")],
      ["bash", quoteForShell(name, "posix")],
      ["pwsh", quoteForShell(name, "pwsh")],
    ];
    for (const [shell, quoted] of cases) {
      api.newTerminal({ shell });
      await api.runInTerminal((kind) => `git log -- ${quoteForShell(name, kind)}`);
      expect(calls("terminal_write").at(-1)?.data, String(shell)).toBe(`git log -- ${quoted}\r`);
    }
  });

  it("refuses to start without a project and reports a failed write", async () => {
    const { api, toasts, setRoot } = setup();
    setRoot(null);
    expect(api.newTerminal()).toBe("");
    await api.runInTerminal("ls");
    expect(toasts).toEqual([["warn", "Abrí un proyecto para usar la terminal"], ["warn", "Abrí un proyecto para usar la terminal"]]);
    expect(calls("terminal_spawn")).toEqual([]);
    setRoot("/home/ana/proyecto");
    bridge.command("terminal_write", () => {
      throw "la terminal ya no existe";
    });
    await api.runInTerminal("ls");
    expect(toasts.at(-1)).toEqual(["error", "No se pudo escribir en la terminal", "la terminal ya no existe"]);
  });

  it("shows the program's refusal of typed keys as one toast while it lasts, and sends nothing to a shell that ended", async () => {
    const stack = createToasts();
    const { api, screens } = setup({ toastErrorOnce: (title, detail) => void stack.notifyOnce.error(title, detail) });
    const id = api.newTerminal();
    await settle();
    const full = "la terminal no está tomando lo que escribís; esperá o cerrala";
    bridge.command("terminal_write", () => {
      throw full;
    });
    for (const key of ["l", "s", "\r"]) {
      screens[0]!.input(key);
      await settle();
    }
    api.clearTerminal(id);
    await settle();
    expect(stack.store.getState().toasts.map((t) => [t.kind, t.title, t.detail])).toEqual([
      ["error", "No se pudo escribir en la terminal", full],
    ]);

    const writes = calls("terminal_write").length;
    bridge.send(spawns.get(id)!.channel, { kind: "exit", code: 0 });
    screens[0]!.input("x");
    await settle();
    expect(calls("terminal_write")).toHaveLength(writes);
  });

  it("ends the terminals of an earlier page once, then reads the shells; keystrokes and the default shell", async () => {
    const { api, screens, stored } = setup();
    await Promise.all([api.startTerminals(), api.startTerminals()]);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["terminal_kill_all", "terminal_shells"]);
    expect(api.store.getState().shells).toEqual(SHELLS);
    api.setDefaultShell("sh");
    expect(stored()).toBe("sh");
    const id = api.newTerminal();
    expect(calls("terminal_spawn").at(-1)?.args).toMatchObject({ shell: "sh" });
    screens[0]!.input("\x0c");
    api.clearTerminal(id);
    await settle();
    expect(screens[0]!.cleared).toBe(1);
    expect(calls("terminal_write")).toEqual([{ id, data: "\x0c" }, { id, data: "\f" }]);
  });
});

describe("ordered writes", () => {
  it("keeps one write in flight per terminal, sends what came meanwhile as one, and fails only the writes it carried", async () => {
    const sent: Array<[string, string]> = [];
    const answers: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
    const write = orderedWrites((id, data) => {
      sent.push([id, data]);
      return new Promise((resolve, reject) => answers.push({ resolve, reject }));
    });
    const outcomes: string[] = [];
    const track = (name: string, p: Promise<void>) => void p.then(() => outcomes.push(`${name} ok`), (e) => outcomes.push(`${name} ${e}`));
    track("a", write("t1", "a"));
    track("b", write("t1", "b"));
    track("c", write("t1", "c"));
    track("x", write("t2", "x"));
    expect(sent).toEqual([["t1", "a"], ["t2", "x"]]);
    answers[0]!.resolve();
    await settle();
    expect(sent).toEqual([["t1", "a"], ["t2", "x"], ["t1", "bc"]]);
    answers[2]!.reject("la terminal ya no existe");
    answers[1]!.resolve();
    await settle();
    expect(outcomes).toEqual(["a ok", "b la terminal ya no existe", "c la terminal ya no existe", "x ok"]);
    track("d", write("t1", "d"));
    expect(sent.at(-1)).toEqual(["t1", "d"]);
  });
});

describe("terminal links", () => {
  it("opens only web and mail addresses", () => {
    const cases: Array<[string, boolean]> = [
      ["https://example.com/a?b=1", true],
      ["http://127.0.0.1:8080/", true],
      ["HTTPS://EXAMPLE.COM", true],
      ["mailto:ana@example.com", true],
      ["javascript:alert(1)", false],
      [" javascript:alert(1)", false],
      ["file:///etc/passwd", false],
      ["data:text/html,<script>alert(1)</script>", false],
      ["vbscript:msgbox", false],
      ["tel:+5491100000000", false],
      ["ssh://host", false],
      ["no es una dirección", false],
      ["", false],
    ];
    for (const [uri, open] of cases) expect(isTerminalLink(uri), uri).toBe(open);
  });
});

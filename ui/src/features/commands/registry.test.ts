import { expect, it } from "vitest";

import { createCommandRegistry, paletteOrder, type KeyDownEvent, type WorkbenchCommand } from "./registry";

const cmd = (id: string, more: Partial<WorkbenchCommand> = {}): WorkbenchCommand => ({ id, title: id, run: () => {}, ...more });

it("keeps the recent list unique, newest first, at most eight", async () => {
  const r = createCommandRegistry();
  r.registerCommands(Array.from({ length: 10 }, (_, i) => cmd(`c${i}`)));
  for (let i = 0; i < 10; i++) await r.runCommand("c0");
  expect(r.recentCommands()).toEqual(["c0"]);
  for (let i = 1; i <= 8; i++) await r.runCommand(`c${i}`);
  expect(r.recentCommands()).toEqual(["c8", "c7", "c6", "c5", "c4", "c3", "c2", "c1"]);
  await r.runCommand("nope");
  expect(r.recentCommands()).toHaveLength(8);
});

it("replaces a command in its place and honours its condition", async () => {
  const r = createCommandRegistry();
  const ran: string[] = [];
  let allowed = false;
  r.registerCommands([cmd("a"), cmd("b", { when: () => allowed, run: () => ran.push("b") }), cmd("c", { hidden: true })]);
  r.registerCommands([cmd("a", { title: "A nuevo" })]);
  expect(r.visibleCommands().map((c) => c.title)).toEqual(["A nuevo"]);
  await r.runCommand("b");
  allowed = true;
  await r.runCommand("b", 1);
  expect(ran).toEqual(["b"]);
  expect(r.visibleCommands().map((c) => c.id)).toEqual(["a", "b"]);
});

function keyDown(key: string, code: string, ctrl: boolean, inXterm = false) {
  const log: string[] = [];
  const target = { closest: (sel: string) => (sel === ".xterm" && inXterm ? {} : null) };
  const event: KeyDownEvent = {
    key, code, ctrlKey: ctrl, metaKey: false, shiftKey: false, altKey: false, target: target as unknown as EventTarget,
    preventDefault: () => log.push("prevent"), stopPropagation: () => log.push("stop"),
  };
  return { event, log };
}

it("runs the first qualifying command for a key; only global ones inside a terminal", () => {
  const r = createCommandRegistry();
  const ran: string[] = [];
  r.registerCommands([
    cmd("sidebar", { keys: ["ctrl+b"], global: true, run: () => ran.push("sidebar") }),
    cmd("line", { keys: ["ctrl+g"], run: () => ran.push("line") }),
    cmd("line2", { keys: ["ctrl+g"], run: () => ran.push("line2") }),
  ]);
  const cases: Array<[string, string, boolean, boolean, boolean]> = [
    ["b", "KeyB", true, true, true],
    ["g", "KeyG", true, true, false],
    ["g", "KeyG", true, false, true],
    ["Control", "ControlLeft", true, false, false],
  ];
  for (const [key, code, ctrl, xterm, handled] of cases) {
    const { event, log } = keyDown(key, code, ctrl, xterm);
    expect(r.handleKey(event), `${key} in xterm ${xterm}`).toBe(handled);
    expect(log).toEqual(handled ? ["prevent", "stop"] : []);
  }
  expect(ran).toEqual(["sidebar", "line"]);
});

it("orders the palette: recent, PellMorane, Archivo, then category and title in locale order", () => {
  const list = [
    cmd("v1", { title: "Zoom", category: "Ver" }),
    cmd("a1", { title: "Guardar", category: "Archivo" }),
    cmd("p1", { title: "Salir", category: "PellMorane" }),
    cmd("e1", { title: "Árbol", category: "Editor" }),
    cmd("e2", { title: "Buscar", category: "Editor" }),
    cmd("n1", { title: "Suelto" }),
  ];
  const rows = paletteOrder(list, ["v1"]);
  expect(rows.map((r) => [r.command.id, r.group])).toEqual([
    ["v1", "usados recientemente"],
    ["p1", "PellMorane"],
    ["a1", "Archivo"],
    ["n1", "Otros"],
    ["e1", "Editor"],
    ["e2", "Editor"],
  ]);
});

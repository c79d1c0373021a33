// The workbench commands: one registry in registration order, the recent list, and the global key
// handler that runs the first command whose key matches.

import { MODIFIER_KEYS, matchesKey, type KeyEventLike } from "../../base/keys";

export interface WorkbenchCommand {
  id: string;
  title: string;
  category?: string;
  icon?: string;
  keys?: string[];
  global?: boolean;
  when?: () => boolean;
  hidden?: boolean;
  run: (...args: unknown[]) => unknown;
}

export const RECENT_COMMANDS = 8;

export interface KeyDownEvent extends KeyEventLike {
  target: EventTarget | null;
  preventDefault(): void;
  stopPropagation(): void;
}

export function createCommandRegistry() {
  const commands = new Map<string, WorkbenchCommand>();
  let recent: string[] = [];
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());

  const holds = (c: WorkbenchCommand) => !c.when || c.when();

  const registerCommands = (list: readonly WorkbenchCommand[]) => {
    // A Map keeps the first insertion's place when a key is set again.
    for (const command of list) commands.set(command.id, command);
    changed();
  };

  const runCommand = async (id: string, ...args: unknown[]) => {
    const command = commands.get(id);
    if (!command || !holds(command)) return;
    recent = [id, ...recent.filter((r) => r !== id)].slice(0, RECENT_COMMANDS);
    changed();
    await command.run(...args);
  };

  const inTerminal = (target: EventTarget | null) =>
    typeof (target as Element | null)?.closest === "function" && (target as Element).closest(".xterm") !== null;

  // Returns whether a command ran.
  const handleKey = (event: KeyDownEvent): boolean => {
    if (MODIFIER_KEYS.has(event.key)) return false;
    const terminal = inTerminal(event.target);
    for (const command of commands.values()) {
      if (!command.keys?.length || (terminal && !command.global) || !holds(command)) continue;
      if (!command.keys.some((k) => matchesKey(event, k))) continue;
      event.preventDefault();
      event.stopPropagation();
      void runCommand(command.id);
      return true;
    }
    return false;
  };

  return {
    registerCommands,
    runCommand,
    handleKey,
    command: (id: string) => commands.get(id),
    visibleCommands: () => [...commands.values()].filter((c) => !c.hidden && holds(c)),
    recentCommands: () => [...recent],
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    installKeyHandler: (target: Pick<Window, "addEventListener" | "removeEventListener">) => {
      const listener = (event: KeyboardEvent) => void handleKey(event);
      target.addEventListener("keydown", listener, true);
      return () => target.removeEventListener("keydown", listener, true);
    },
  };
}

export type CommandRegistry = ReturnType<typeof createCommandRegistry>;

const COLLATOR = new Intl.Collator("es-AR");
const FIRST_GROUPS = ["PellMorane", "Archivo"];

export interface PaletteRow {
  command: WorkbenchCommand;
  group: string;
}

// The palette with an empty query: recent ones first, then "PellMorane", "Archivo" and the rest by
// category and title together in locale order.
export function paletteOrder(visible: readonly WorkbenchCommand[], recent: readonly string[]): PaletteRow[] {
  const byId = new Map(visible.map((c) => [c.id, c]));
  const rows: PaletteRow[] = recent.flatMap((id) => {
    const c = byId.get(id);
    return c ? [{ command: c, group: "usados recientemente" }] : [];
  });
  const rank = (c: WorkbenchCommand) => {
    const at = FIRST_GROUPS.indexOf(c.category ?? "");
    return at < 0 ? FIRST_GROUPS.length : at;
  };
  const rest = visible
    .filter((c) => !recent.includes(c.id))
    .sort((a, b) => rank(a) - rank(b) || COLLATOR.compare(`${a.category ?? ""} ${a.title}`, `${b.category ?? ""} ${b.title}`));
  return [...rows, ...rest.map((command) => ({ command, group: command.category ?? "Otros" }))];
}

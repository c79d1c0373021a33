// The workbench command registry of the page and its key handler.
import { createCommandRegistry } from "./registry";

export { createCommandRegistry, paletteOrder, RECENT_COMMANDS, type CommandRegistry, type KeyDownEvent, type PaletteRow, type WorkbenchCommand } from "./registry";

export const commands = createCommandRegistry();
export const { registerCommands, runCommand, visibleCommands, recentCommands } = commands;

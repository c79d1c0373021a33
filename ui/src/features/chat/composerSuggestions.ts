// What the composer's popover offers for an "@" mention (project files, best first, the name's matched
// letters marked) or a "/" command (opencode's commands, the slash included).
import { fuzzyFilter } from "../../base/fuzzy";
import { baseName } from "../../base/path";
import type { CommandInfo } from "../agent";
import { MAX_COMMAND_SUGGESTIONS, MAX_FILE_SUGGESTIONS, type Trigger } from "../../common/chat/composerLogic";

export interface Suggestion {
  id: string;
  label: string;
  description: string;
  // Matched positions in the label.
  hits: number[];
  icon: string;
  // A file's path relative to the project.
  path?: string;
}

export function suggestionsFor(trigger: Trigger, files: readonly string[], commands: readonly CommandInfo[]): Suggestion[] {
  if (!trigger) return [];
  if (trigger.kind === "mention") {
    return fuzzyFilter(files, trigger.query, (f) => f, MAX_FILE_SUGGESTIONS).map(({ item, positions }) => {
      const name = baseName(item);
      const offset = Array.from(item).length - Array.from(name).length;
      return { id: item, label: name, description: item, hits: positions.filter((p) => p >= offset).map((p) => p - offset), icon: "file", path: item };
    });
  }
  return fuzzyFilter(commands, trigger.query, (c) => c.name, MAX_COMMAND_SUGGESTIONS).map(({ item, positions }) => ({
    id: item.name, label: `/${item.name}`, description: item.description ?? "", hits: positions.map((p) => p + 1), icon: "symbol-event",
  }));
}

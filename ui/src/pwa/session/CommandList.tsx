// opencode's commands that match what follows the "/" being typed; one pressed takes its place.
import type { CommandInfo } from "../../features/agent/types";

export function CommandList({ commands, onTake }: { commands: readonly CommandInfo[]; onTake(name: string): void }) {
  return (
    <div className="pwa-commands" role="group" aria-label="Comandos de opencode">
      {commands.length === 0 && <p className="pwa-empty">Ningún comando de opencode se llama así.</p>}
      {commands.map((command) => (
        <button key={command.name} type="button" className="pwa-command" data-command={command.name} onClick={() => onTake(command.name)}>
          <strong>/{command.name}</strong>
          {command.description && <small>{command.description}</small>}
        </button>
      ))}
    </div>
  );
}

// The workbench commands in palette order: the one list of ids, titles and keys. Each area of the page
// gives the actions it owns through `contributeActions`; a row nobody has given an action stays inert.

import { LINUX_TEXTS } from "../base/linuxTexts";
import { commands, type WorkbenchCommand } from "../features/commands";

type Row = [id: string, title: string, category: string, keys: string, global: boolean, icon: string | null];

// keys: comma-separated key texts.
const ROWS: Row[] = [
  ["workbench.quickOpen", "Ir a archivo…", "Ver", "ctrl+p,ctrl+e", true, "go-to-file"],
  ["workbench.commandPalette", "Mostrar todos los comandos", "Ver", "ctrl+shift+p,f1", true, "symbol-event"],
  ["workbench.gotoLine", "Ir a línea…", "Editor", "ctrl+g", false, "symbol-number"],
  ["workbench.sessions", "Ir a sesión del agente…", "Agente", "", false, "comment-discussion"],
  ["workbench.toggleSidebar", "Mostrar/ocultar barra lateral", "Ver", "ctrl+b", true, "layout-sidebar-left"],
  ["workbench.togglePanel", "Mostrar/ocultar panel inferior", "Ver", "ctrl+j", true, "layout-panel"],
  ["workbench.toggleAgent", "Mostrar/ocultar panel del agente", "Ver", "ctrl+alt+b", true, "layout-sidebar-right"],
  ["workbench.zoomIn", "Aumentar zoom", "Ver", "ctrl+=,ctrl+shift+=", true, "zoom-in"],
  ["workbench.zoomOut", "Reducir zoom", "Ver", "ctrl+-", true, "zoom-out"],
  ["workbench.zoomReset", "Restablecer zoom", "Ver", "ctrl+0", true, "screen-normal"],
  ["workbench.view.explorer", "Explorador", "Ver", "ctrl+shift+e", false, "files"],
  ["workbench.view.search", "Buscar en el proyecto", "Ver", "ctrl+shift+f", false, "search"],
  ["workbench.view.scm", "Control de código", "Ver", "ctrl+shift+g", false, "source-control"],
  ["workbench.view.agents", "Sesiones del agente", "Ver", "ctrl+shift+a", false, "comment-discussion"],
  ["workbench.view.prs", "Pull requests", "Ver", "", false, "git-pull-request"],
  ["layout.balanced", "Layout equilibrado (código + agente)", "Layout", "", false, "layout"],
  ["layout.agent", "Layout con foco en el agente", "Layout", "", false, "hubot"],
  ["layout.code", "Layout con foco en el código", "Layout", "", false, "code"],
  ["layout.review", "Layout de revisión", "Layout", "", false, "diff-multiple"],
  ["layout.focusChat", "Foco en el chat (ocultar editor)", "Layout", "ctrl+alt+m", true, "screen-full"],
  ["project.open", "Abrir carpeta…", "Archivo", "ctrl+o", true, "folder-opened"],
  ["file.save", "Guardar", "Archivo", "ctrl+s", true, "save"],
  ["file.saveAll", "Guardar todo", "Archivo", "ctrl+alt+s", true, "save-all"],
  ["file.revert", "Descartar cambios sin guardar del archivo", "Archivo", "", false, "discard"],
  ["file.new", "Nuevo archivo…", "Archivo", "ctrl+n", false, "new-file"],
  ["editor.close", "Cerrar pestaña", "Editor", "ctrl+w,ctrl+f4", false, "close"],
  ["editor.closeAll", "Cerrar todas las pestañas", "Editor", "", false, "close-all"],
  ["editor.closeSaved", "Cerrar pestañas guardadas", "Editor", "", false, null],
  ["editor.next", "Pestaña siguiente", "Editor", "ctrl+tab,ctrl+pagedown", true, null],
  ["editor.prev", "Pestaña anterior", "Editor", "ctrl+shift+tab,ctrl+pageup", true, null],
  ["editor.split", "Mover pestaña al grupo de la derecha", "Editor", "ctrl+\\,ctrl+alt+\\", false, "split-horizontal"],
  ["editor.toggleWrap", "Ajuste de línea (word wrap)", "Editor", "alt+z", false, "word-wrap"],
  ["editor.toggleBlame", "Mostrar/ocultar blame en la línea actual", "Git", "", false, "person"],
  ["explorer.reveal", "Mostrar archivo activo en el explorador", "Ver", "", false, "target"],
  ["explorer.collapse", "Colapsar carpetas del explorador", "Ver", "", false, "collapse-all"],
  ["agent.addSelection", "Agregar selección / archivo al chat", "Agente", "ctrl+l", false, "sparkle"],
  ["agent.focus", "Ir al chat del agente", "Agente", "ctrl+alt+i", true, "comment-discussion"],
  ["agent.new", "Nueva sesión del agente", "Agente", "ctrl+alt+n", true, "add"],
  ["agent.nextConversation", "Conversación siguiente", "Agente", "ctrl+alt+pagedown", true, "comment-discussion"],
  ["agent.prevConversation", "Conversación anterior", "Agente", "ctrl+alt+pageup", true, "comment-discussion"],
  ["agent.abort", "Detener al agente", "Agente", "", false, "debug-stop"],
  ["agent.review", "Revisar cambios de la sesión actual", "Agente", "", false, "diff-multiple"],
  ["agent.openAsTab", "Abrir la sesión actual en una pestaña", "Agente", "", false, "go-to-file"],
  ["agent.explainFile", "Pedirle al agente que explique el archivo activo", "Agente", "", false, "comment-discussion"],
  ["git.branch", "Cambiar de rama…", "Git", "", false, "git-branch"],
  ["git.sync", "Sincronizar (pull + push)", "Git", "", false, "sync"],
  ["git.pull", "Pull", "Git", "", false, "arrow-down"],
  ["git.push", "Push", "Git", "", false, "arrow-up"],
  ["git.fetch", "Fetch", "Git", "", false, "sync"],
  ["git.refresh", "Refrescar estado de git", "Git", "", false, "refresh"],
  ["git.openGraph", "Ver historial (grafo de commits)", "Git", "", false, "git-commit"],
  ["git.createPr", "Crear pull request", "Git", "", false, "git-pull-request-create"],
  ["git.aiReview", "Revisar los cambios con IA", "Git", "", false, "sparkle"],
  ["git.fileHistory", "Historial de cambios del archivo activo", "Git", "", false, "history"],
  ["terminal.toggle", "Mostrar/ocultar terminal", "Terminal", "ctrl+`,ctrl+ñ,ctrl+'", true, "terminal"],
  ["terminal.new", "Nueva terminal", "Terminal", "ctrl+shift+`,ctrl+shift+ñ", true, "add"],
  ["output.show", "Ver salida de git/gh", "Ver", "", false, "output"],
  ["help.welcome", "Pantalla de bienvenida", "Ayuda", "", false, "home"],
  ["window.reload", "Reiniciar editor", "Editor", "", false, "refresh"],
  ["remote.connect", "Conectar el celular", "PellMorane", "", false, "device-mobile"],
  ["desktop.control", "Control de la PC (el agente usa apps y tu Chrome)", "PellMorane", "", false, "vm"],
  ["accounts.chatgpt", "Cuentas de IA: conectar ChatGPT, OpenCode o quitar proveedores", "PellMorane", "", false, "account"],
  ["routines.new", "Nueva rutina programada", "PellMorane", "", false, "calendar"],
  ["hub.autostart", LINUX_TEXTS.autostartCommand, "PellMorane", "", false, "rocket"],
  ["hub.closeToTray", "Al cerrar la ventana: mandar a la bandeja / salir", "PellMorane", "", false, "window"],
  ["hub.quit", "Salir de PellMorane", "PellMorane", "", false, "sign-out"],
];

export type CommandActions = Partial<Record<string, (...args: unknown[]) => unknown>>;

const contributed: CommandActions = {};

// Registers the whole table with every action given so far, so the order in which areas contribute never
// matters and an action once given is never replaced by an inert row.
export function contributeActions(actions: CommandActions): void {
  Object.assign(contributed, actions);
  commands.registerCommands(workbenchCommands(contributed));
}

export function workbenchCommands(actions: CommandActions): WorkbenchCommand[] {
  return ROWS.map(([id, title, category, keys, global, icon]) => {
    const command: WorkbenchCommand = { id, title, category, global, run: actions[id] ?? (() => {}) };
    if (keys) command.keys = keys.split(",");
    if (icon) command.icon = icon;
    return command;
  });
}

// "1 archivo guardado", "3 archivos guardados".
export function savedFilesText(count: number): string {
  const s = count > 1 ? "s" : "";
  return `${count} archivo${s} guardado${s}`;
}

export interface SyncStatus {
  upstream: string | null;
  ahead: number;
  behind: number;
}

// Pull when behind; push when ahead or without upstream; else fetch. Pull and push can both apply.
export function syncSteps(status: SyncStatus): Array<"pull" | "push" | "fetch"> {
  const steps: Array<"pull" | "push" | "fetch"> = [];
  if (status.upstream && status.behind > 0) steps.push("pull");
  if (!status.upstream || status.ahead > 0) steps.push("push");
  if (steps.length === 0) steps.push("fetch");
  return steps;
}

// The one-line Spanish summary of a tool call and what its card shows when opened.

import { formatSeconds } from "../../base/format";
import { countText } from "../../base/plural";
import { patchCounts } from "../../base/review";
import type { Part, ToolState } from "../agent/types";

export const TOOL_CUTS = {
  writeLines: 60,
  patchChars: 6000,
  outputChars: 12000,
  diffRows: 160,
  commandHead: 90,
};

export type ToolTarget =
  | { kind: "path"; path: string; line?: number }
  | { kind: "code"; text: string }
  | { kind: "dim"; text: string }
  | { kind: "text"; text: string };

export type ToolBody =
  | { kind: "diff"; patch: string; limit: number }
  | { kind: "pre"; texts: string[] }
  | { kind: "terminal"; command: string; output: string };

export type ToolStats = { kind: "text"; text: string } | { kind: "counts"; add: number; del: number };

export interface ToolSummary {
  icon: string;
  verb: string;
  target?: ToolTarget;
  stats?: ToolStats;
  body?: ToolBody;
  /** The child session a subagent call opened. */
  openSession?: string;
}

type Bag = Record<string, unknown>;

const bag = (value: unknown): Bag => (value && typeof value === "object" && !Array.isArray(value) ? (value as Bag) : {});
const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const filled = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

function pathOf(input: Bag): string | undefined {
  for (const key of ["filePath", "path", "file"]) {
    const value = input[key];
    if (value !== undefined && value !== null && value !== "") return String(value);
  }
  return undefined;
}

export function cutHead(value: string, max: number): string {
  const chars = Array.from(value);
  return chars.length > max ? chars.slice(0, max).join("") + "…" : value;
}

export function lastChars(value: string, max: number): string {
  return value.length > max ? value.slice(value.length - max) : value;
}

export function firstLines(value: string, max: number): string {
  return value.split("\n").slice(0, max).join("\n");
}

const pre = (...texts: (string | undefined)[]): ToolBody | undefined => {
  const kept = texts.filter((t): t is string => t !== undefined && t !== "");
  return kept.length ? { kind: "pre", texts: kept } : undefined;
};

// The tools the program's own MCP servers give the agent, as opencode names them: "desktop_<tool>" for
// the PC, "browser_<tool>" for the Playwright bridge (whose own names begin with "browser_" already).
// Each gets its Spanish verb and the argument that says what it acted on.
type McpLook = { icon: string; verb: string; target?: string };
const DESKTOP_TOOLS: Readonly<Record<string, McpLook>> = Object.freeze({
  status: { icon: "vm", verb: "Miró el estado de la PC" },
  windows: { icon: "multiple-windows", verb: "Listó las ventanas" },
  snapshot: { icon: "inspect", verb: "Leyó la ventana", target: "window" },
  click: { icon: "target", verb: "Hizo clic", target: "element" },
  type: { icon: "keyboard", verb: "Escribió", target: "element" },
  select: { icon: "list-flat", verb: "Eligió", target: "option" },
  press_key: { icon: "record-keys", verb: "Apretó", target: "keys" },
  read: { icon: "eye", verb: "Leyó el texto", target: "element" },
  scroll: { icon: "arrow-down", verb: "Desplazó", target: "element" },
  screenshot: { icon: "device-camera", verb: "Capturó la pantalla", target: "window" },
  click_xy: { icon: "target", verb: "Hizo clic en un punto", target: "element" },
  focus_window: { icon: "window", verb: "Trajo al frente", target: "window" },
  close_window: { icon: "close", verb: "Cerró la ventana", target: "window" },
  launch: { icon: "rocket", verb: "Abrió", target: "app" },
});
const BROWSER_TOOLS: Readonly<Record<string, McpLook>> = Object.freeze({
  navigate: { icon: "globe", verb: "Abrió en el navegador", target: "url" },
  navigate_back: { icon: "arrow-left", verb: "Volvió atrás en el navegador" },
  snapshot: { icon: "inspect", verb: "Leyó la página" },
  click: { icon: "target", verb: "Hizo clic en la página", target: "element" },
  type: { icon: "keyboard", verb: "Escribió en la página", target: "element" },
  fill_form: { icon: "keyboard", verb: "Completó un formulario" },
  press_key: { icon: "record-keys", verb: "Apretó en la página", target: "key" },
  hover: { icon: "target", verb: "Pasó el puntero", target: "element" },
  select_option: { icon: "list-flat", verb: "Eligió en la página", target: "element" },
  take_screenshot: { icon: "device-camera", verb: "Capturó la página" },
  tabs: { icon: "browser", verb: "Manejó las pestañas" },
  wait_for: { icon: "watch", verb: "Esperó en la página", target: "text" },
  close: { icon: "close", verb: "Cerró la página" },
  evaluate: { icon: "code", verb: "Ejecutó código en la página" },
});

function mcpLook(tool: string): McpLook | null {
  if (tool.startsWith("desktop_")) return DESKTOP_TOOLS[tool.slice("desktop_".length)] ?? null;
  if (tool.startsWith("browser_")) {
    const name = tool.slice("browser_".length);
    return BROWSER_TOOLS[name.startsWith("browser_") ? name.slice("browser_".length) : name] ?? null;
  }
  return null;
}

export function toolSummary(tool: string, state: ToolState | undefined): ToolSummary {
  const input = bag(state?.input);
  const metadata = bag(state?.metadata);
  const output = text(state?.output);
  const path = pathOf(input);
  const pathTarget = (fallback: string, line?: number): ToolTarget =>
    path !== undefined ? { kind: "path", path, ...(line !== undefined ? { line } : {}) } : { kind: "text", text: fallback };

  switch (tool) {
    case "read": {
      const offset = typeof input.offset === "number" ? input.offset : undefined;
      const limit = typeof input.limit === "number" ? input.limit : 0;
      return {
        icon: "eye",
        verb: "Leyó",
        target: pathTarget("archivo", offset ? offset : undefined),
        ...(offset !== undefined ? { stats: { kind: "text", text: ` · líneas ${offset}–${offset + limit}` } } : {}),
      };
    }
    case "edit":
    case "multiedit": {
      const patch = text(bag(metadata.filediff).patch) ?? text(metadata.diff);
      return {
        icon: "edit",
        verb: "Editó",
        target: pathTarget("archivo"),
        ...(patch !== undefined ? { stats: { kind: "counts", ...patchCounts(patch) }, body: { kind: "diff", patch, limit: TOOL_CUTS.diffRows } } : {}),
      };
    }
    case "write": {
      const existed = metadata.exists === true;
      const content = text(input.content);
      return {
        icon: existed ? "edit" : "new-file",
        verb: existed ? "Reescribió" : "Creó",
        target: pathTarget("archivo"),
        ...(content !== undefined
          ? { stats: { kind: "text", text: countText(content.split("\n").length, "línea", "líneas") }, body: pre(firstLines(content, TOOL_CUTS.writeLines)) }
          : {}),
      };
    }
    case "apply_patch":
    case "patch": {
      const patch = text(input.patchText) ?? text(input.patch);
      return { icon: "diff", verb: "Aplicó un parche", body: patch !== undefined ? pre(patch.slice(0, TOOL_CUTS.patchChars)) : undefined };
    }
    case "bash": {
      const command = text(input.command) ?? "";
      const out = text(metadata.output) ?? output ?? "";
      return {
        icon: "terminal",
        verb: filled(input.description) ?? "Ejecutó",
        ...(command !== "" ? { target: { kind: "code", text: cutHead(command, TOOL_CUTS.commandHead) } } : {}),
        body: { kind: "terminal", command, output: lastChars(out, TOOL_CUTS.outputChars) },
      };
    }
    case "grep": {
      const include = filled(input.include);
      return {
        icon: "search",
        verb: "Buscó",
        ...(text(input.pattern) !== undefined ? { target: { kind: "code", text: text(input.pattern)! } } : {}),
        ...(include ? { stats: { kind: "text", text: `en ${include}` } } : {}),
        body: pre(output),
      };
    }
    case "glob":
      return {
        icon: "files",
        verb: "Buscó archivos",
        ...(text(input.pattern) !== undefined ? { target: { kind: "code", text: text(input.pattern)! } } : {}),
        body: pre(output),
      };
    case "list":
      return { icon: "folder-opened", verb: "Listó", target: pathTarget("la carpeta"), body: pre(output) };
    case "webfetch":
      return { icon: "globe", verb: "Leyó la web", ...(text(input.url) ? { target: { kind: "dim", text: text(input.url)! } } : {}) };
    case "todowrite":
    case "todoread": {
      const count = Array.isArray(input.todos) ? input.todos.length : 0;
      return { icon: "checklist", verb: "Actualizó el plan", ...(count > 0 ? { target: { kind: "text", text: countText(count, "tarea", "tareas") } } : {}) };
    }
    case "task": {
      const session = filled(metadata.sessionId) ?? filled(bag(metadata.summary).sessionId);
      return {
        icon: "hubot",
        verb: `Subagente ${text(input.subagent_type) ?? ""}`.trim(),
        ...(text(input.description) ? { target: { kind: "dim", text: text(input.description)! } } : {}),
        body: pre(output),
        ...(session ? { openSession: session } : {}),
      };
    }
    case "question":
      return { icon: "question", verb: "Te hizo una pregunta" };
    case "skill":
      return { icon: "book", verb: "Cargó la skill", ...(text(input.name) ? { target: { kind: "dim", text: text(input.name)! } } : {}) };
    default: {
      const body = pre(Object.keys(input).length ? JSON.stringify(input, null, 2) : undefined, output);
      const look = mcpLook(tool);
      if (look) {
        const on = look.target ? filled(input[look.target]) : undefined;
        return { icon: look.icon, verb: look.verb, ...(on ? { target: { kind: "dim", text: on } } : {}), body };
      }
      // A tool without a title of its own keeps its name, inside a Spanish sentence.
      const title = filled(state?.title);
      if (title) return { icon: "tools", verb: title, body };
      return { icon: "tools", verb: "Usó la herramienta", target: { kind: "code", text: tool }, body };
    }
  }
}

/** From the state's start to its end: "N ms" below a second, else seconds with one decimal. */
export function toolDuration(state: ToolState | undefined): string {
  const start = state?.time?.start;
  const end = state?.time?.end;
  if (typeof start !== "number" || typeof end !== "number") return "";
  const ms = Math.max(0, end - start);
  return ms < 1000 ? `${ms} ms` : formatSeconds(ms);
}

export const isRunning = (state: ToolState | undefined) => state?.status === "running" || state?.status === "pending";

export type PartGroup =
  | { kind: "part"; part: Part }
  | { kind: "steps"; parts: Part[] };

const isStep = (part: Part) => part.type === "tool" || part.type === "reasoning";

/** The parts of an assistant message as drawn: hidden ones dropped, runs of tools and reasoning grouped. */
export function groupParts(parts: readonly Part[]): PartGroup[] {
  const groups: PartGroup[] = [];
  let run: Part[] = [];
  const flush = () => {
    if (run.length === 1) groups.push({ kind: "part", part: run[0]! });
    else if (run.length > 1) groups.push({ kind: "steps", parts: run });
    run = [];
  };
  for (const part of parts) {
    if (part.type === "step-start" || part.type === "patch") continue;
    if (part.type === "text" && (part.synthetic || !(part.text ?? "").trim())) continue;
    if (isStep(part)) {
      run.push(part);
      continue;
    }
    flush();
    groups.push({ kind: "part", part });
  }
  flush();
  return groups;
}

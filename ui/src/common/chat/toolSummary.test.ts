import { describe, expect, it } from "vitest";

import type { Part, ToolState } from "../agent/types";
import { groupParts, toolDuration, toolSummary } from "./toolSummary";

const done = (input: unknown, extra: Partial<ToolState> = {}): ToolState => ({ status: "completed", input, ...extra });

describe("toolSummary", () => {
  it.each<[string, ToolState | undefined, object]>([
    ["read", done({ filePath: "/p/a.ts", offset: 10, limit: 20 }), { icon: "eye", verb: "Leyó", target: { kind: "path", path: "/p/a.ts", line: 10 }, stats: { kind: "text", text: " · líneas 10–30" } }],
    ["read", done({ path: "a.ts", offset: 0 }), { verb: "Leyó", target: { kind: "path", path: "a.ts" }, stats: { kind: "text", text: " · líneas 0–0" } }],
    ["read", done({}), { target: { kind: "text", text: "archivo" }, stats: undefined }],
    ["read", undefined, { verb: "Leyó", target: { kind: "text", text: "archivo" } }],
    ["edit", done({ file: "b.ts" }, { metadata: { filediff: { patch: "--- a\n+++ b\n@@ -1 +1,2 @@\n-x\n+y\n+z\n" } } }), { icon: "edit", verb: "Editó", stats: { kind: "counts", add: 2, del: 1 } }],
    ["multiedit", done({}, { metadata: { diff: "-a\n" } }), { target: { kind: "text", text: "archivo" }, stats: { kind: "counts", add: 0, del: 1 } }],
    ["write", done({ filePath: "n.ts", content: "a\nb" }, { metadata: { exists: true } }), { icon: "edit", verb: "Reescribió", stats: { kind: "text", text: "2 líneas" } }],
    ["write", done({ filePath: "n.ts", content: "a" }), { icon: "new-file", verb: "Creó", stats: { kind: "text", text: "1 línea" } }],
    ["apply_patch", done({ patchText: "p" }), { icon: "diff", verb: "Aplicó un parche", body: { kind: "pre", texts: ["p"] } }],
    ["bash", done({ command: "ls", description: "Lista" }, { output: "x" }), { icon: "terminal", verb: "Lista", target: { kind: "code", text: "ls" }, body: { kind: "terminal", command: "ls", output: "x" } }],
    ["bash", done({ command: "ls", description: "" }, { output: "x", metadata: { output: "meta" } }), { verb: "Ejecutó", body: { kind: "terminal", command: "ls", output: "meta" } }],
    ["grep", done({ pattern: "foo", include: "*.ts" }, { output: "hits" }), { icon: "search", verb: "Buscó", target: { kind: "code", text: "foo" }, stats: { kind: "text", text: "en *.ts" }, body: { kind: "pre", texts: ["hits"] } }],
    ["glob", done({ pattern: "**/*.md" }), { icon: "files", verb: "Buscó archivos", body: undefined }],
    ["list", done({}), { icon: "folder-opened", verb: "Listó", target: { kind: "text", text: "la carpeta" } }],
    ["webfetch", done({ url: "https://x.invalid" }), { icon: "globe", verb: "Leyó la web", target: { kind: "dim", text: "https://x.invalid" } }],
    ["todowrite", done({ todos: [{}, {}, {}] }), { icon: "checklist", verb: "Actualizó el plan", target: { kind: "text", text: "3 tareas" } }],
    ["todowrite", done({ todos: [{}] }), { target: { kind: "text", text: "1 tarea" } }],
    ["todoread", done({ todos: [] }), { target: undefined }],
    ["task", done({ subagent_type: "general", description: "Buscar" }, { metadata: { summary: { sessionId: "ses_2" } } }), { icon: "hubot", verb: "Subagente general", target: { kind: "dim", text: "Buscar" }, openSession: "ses_2" }],
    ["task", done({}), { verb: "Subagente", openSession: undefined }],
    ["question", done({}), { icon: "question", verb: "Te hizo una pregunta" }],
    ["skill", done({ name: "pdf" }), { icon: "book", verb: "Cargó la skill", target: { kind: "dim", text: "pdf" } }],
    ["mcp_thing", done({ a: 1 }, { title: "Hizo algo", output: "ok" }), { icon: "tools", verb: "Hizo algo", body: { kind: "pre", texts: ["{\n  \"a\": 1\n}", "ok"] } }],
    ["mcp_thing", done({}), { verb: "Usó la herramienta", target: { kind: "code", text: "mcp_thing" }, body: undefined }],
    ["desktop_windows", done({}, { title: "" }), { icon: "multiple-windows", verb: "Listó las ventanas", target: undefined }],
    ["desktop_launch", done({ app: "mousepad" }), { icon: "rocket", verb: "Abrió", target: { kind: "dim", text: "mousepad" } }],
    ["desktop_click", done({ ref: "e4", element: "Botón Guardar" }), { verb: "Hizo clic", target: { kind: "dim", text: "Botón Guardar" } }],
    ["desktop_press_key", done({ keys: "ctrl+s" }, { output: "listo" }), { verb: "Apretó", target: { kind: "dim", text: "ctrl+s" }, body: { kind: "pre", texts: ["{\n  \"keys\": \"ctrl+s\"\n}", "listo"] } }],
    ["desktop_nueva_herramienta", done({}), { icon: "tools", verb: "Usó la herramienta", target: { kind: "code", text: "desktop_nueva_herramienta" } }],
    ["browser_browser_navigate", done({ url: "https://example.test" }), { icon: "globe", verb: "Abrió en el navegador", target: { kind: "dim", text: "https://example.test" } }],
    ["browser_take_screenshot", done({}), { verb: "Capturó la página" }],
  ])("%s %j", (tool, state, expected) => {
    const summary = toolSummary(tool, state) as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(summary[key], key).toBeUndefined();
      else expect(summary[key], key).toEqual(value);
    }
  });

  it("cuts oversized data before drawing", () => {
    const output = "a".repeat(8000) + "b".repeat(12000);
    const bash = toolSummary("bash", done({ command: "x".repeat(120) }, { output }));
    expect(bash.target).toEqual({ kind: "code", text: "x".repeat(90) + "…" });
    expect(bash.body).toEqual({ kind: "terminal", command: "x".repeat(120), output: "b".repeat(12000) });
    const content = Array.from({ length: 10000 }, (_, i) => `l${i}`).join("\n");
    const write = toolSummary("write", done({ filePath: "f", content }));
    expect(write.stats).toEqual({ kind: "text", text: "10.000 líneas" });
    expect(write.body).toEqual({ kind: "pre", texts: [Array.from({ length: 60 }, (_, i) => `l${i}`).join("\n")] });
    const patch = toolSummary("patch", done({ patch: "p".repeat(100000) }));
    expect(patch.body).toEqual({ kind: "pre", texts: ["p".repeat(6000)] });
    expect(toolSummary("edit", done({}, { metadata: { diff: "+a" } })).body).toMatchObject({ kind: "diff", limit: 160 });
  });
});

it.each<[ToolState["time"], string]>([
  [{ start: 1000, end: 1999 }, "999 ms"],
  [{ start: 1000, end: 2000 }, "1,0 s"],
  [{ start: 0, end: 12345 }, "12,3 s"],
  [{ start: 1000 }, ""],
  [undefined, ""],
])("duration of %j is %j", (time, shown) => {
  expect(toolDuration({ status: "completed", time })).toBe(shown);
});

const p = (id: string, type: string, extra: Partial<Part> = {}): Part => ({ id, type, messageID: "m", sessionID: "s", ...extra });

it.each<[string, Part[], string[]]>([
  ["two tools make one group", [p("1", "tool"), p("2", "tool")], ["steps:1,2"]],
  ["a tool then text stay apart", [p("1", "tool"), p("2", "text", { text: "hola" })], ["part:1", "part:2"]],
  ["hidden parts neither show nor break a run", [p("0", "step-start"), p("1", "reasoning"), p("x", "patch"), p("2", "tool"), p("3", "text", { text: "  \n" }), p("4", "tool"), p("5", "text", { text: "s", synthetic: true })], ["steps:1,2,4"]],
  ["text splits runs", [p("1", "tool"), p("2", "reasoning"), p("3", "text", { text: "a" }), p("4", "tool"), p("5", "file")], ["steps:1,2", "part:3", "part:4", "part:5"]],
])("grouping: %s", (_, parts, shape) => {
  expect(groupParts(parts).map((g) => (g.kind === "part" ? `part:${g.part.id}` : `steps:${g.parts.map((x) => x.id).join(",")}`))).toEqual(shape);
});

// What the model is asked for git texts and reviews, and how its answers are read back. Pure: the
// runner in aiStore.ts sends these and hands the replies here.
import { baseName, isInside, relativePath, resolvePath } from "../../base/path";
import type { ChangesContext, DiffContext } from "../../bridge/git";

export const AI_TEXTS = Object.freeze({
  noStaged: "No hay cambios en el stage",
  noCommits: (base: string) => `No hay commits nuevos respecto de ${base}`,
  noChanges: "No hay cambios sin commitear para revisar",
  emptyPr: (number: number) => `El PR #${number} no tiene cambios`,
  noSession: "no se pudo crear la sesión auxiliar",
  noReviewSession: "no se pudo crear la sesión de revisión",
  noText: "el modelo no devolvió texto",
  noReview: "el modelo no devolvió la revisión",
  defaultTitle: "Problema",
});

/** A pull request's diff longer than this (UTF-16 units) is cut before it goes to the model. */
export const PR_DIFF_LIMIT = 160_000;

// opencode reads a message's `tools` as switches over the tools it would otherwise offer: a tool not
// named stays on. So every set switches all off first ("*"), which also covers the MCP tools (the
// desktop and browser ones) that the id list never names, then names each known id.
export const READ_ONLY_TOOLS = ["read", "grep", "glob", "list"] as const;

export function toolSwitches(ids: readonly string[], readOnly: boolean): Record<string, boolean> {
  const set: Record<string, boolean> = { "*": false };
  for (const id of ids) set[id] = false;
  if (readOnly) for (const id of READ_ONLY_TOOLS) set[id] = true;
  return set;
}

export const COMMIT_SYSTEM = [
  "Escribís mensajes de commit para git.",
  "Respondé SOLO con el mensaje de commit, sin comillas, sin markdown y sin explicaciones.",
  "Primera línea: resumen en imperativo de hasta 72 caracteres.",
  "Si el cambio lo amerita, dejá una línea en blanco y un cuerpo breve con viñetas.",
  "Seguí el idioma y la convención (por ejemplo conventional commits) de los commits recientes del repo.",
].join(" ");

export const PR_SYSTEM = [
  "Escribís pull requests de GitHub.",
  "Respondé con este formato exacto y nada más:",
  "La primera línea es el título del PR (hasta 70 caracteres, sin prefijo 'Título:').",
  "Después una línea en blanco y el cuerpo en markdown con secciones '## Qué cambia' y '## Cómo probarlo'.",
  "Usá el idioma de los commits.",
].join(" ");

export const REVIEW_SYSTEM = [
  "Sos un revisor de código senior. Te pasan un diff y reportás solo problemas reales:",
  "bugs, errores de lógica, casos borde sin cubrir, problemas de seguridad, condiciones de carrera,",
  "fugas de recursos, manejo de errores roto, regresiones y errores de tipos.",
  "No reportes estilo, formato, nombres ni preferencias personales.",
  "Podés leer archivos del repo con las herramientas para confirmar un problema antes de reportarlo; si no lo podés confirmar, no lo reportes.",
  "Respondé SOLO con JSON válido, sin markdown ni texto alrededor, con esta forma:",
  '{"summary": "una o dos oraciones con el veredicto", "findings": [{"file": "ruta relativa a la raíz del repo, como aparece en el diff",',
  '"line": número de línea en la versión nueva del archivo, "severity": "alta" | "media" | "baja", "title": "problema en una línea",',
  '"detail": "por qué es un problema y cuándo falla", "suggestion": "cómo arreglarlo"}]}.',
  "Si no hay problemas, devolvé findings vacío. Escribí en español.",
].join(" ");

const blank = (text: string) => text.trim() === "";

/** The commit prompt; throws when nothing is staged. */
export function commitPrompt(context: DiffContext): string {
  if (blank(context.diff)) throw new Error(AI_TEXTS.noStaged);
  return [
    "Commits recientes del repo (para copiar el estilo):",
    blank(context.log) ? "(sin historial)" : context.log,
    "",
    "Resumen del stage:",
    context.stat,
    "",
    `Diff del stage${context.truncated ? " (recortado)" : ""}:`,
    context.diff,
  ].join("\n");
}

/** The pull-request prompt; throws when the branch has nothing over `base`. */
export function prPrompt(context: DiffContext, base: string): string {
  if (blank(context.log) && blank(context.diff)) throw new Error(AI_TEXTS.noCommits(base));
  return [
    `Commits de la rama respecto de ${base}:`,
    context.log,
    "",
    "Archivos:",
    context.stat,
    "",
    `Diff${context.truncated ? " (recortado)" : ""}:`,
    context.diff,
  ].join("\n");
}

const repoLine = (project: string | null, repo: string) => {
  const relative = project ? relativePath(project, repo) : repo;
  return `Repo: "${relative === "" ? baseName(repo) : relative}". Las rutas del diff son relativas a la raíz de ese repo.`;
};

export interface ReviewPrompt {
  prompt: string;
  truncated: boolean;
}

export function prReviewPrompt(project: string | null, repo: string, number: number, title: string | undefined, diff: string): ReviewPrompt {
  if (blank(diff)) throw new Error(AI_TEXTS.emptyPr(number));
  const truncated = diff.length > PR_DIFF_LIMIT;
  const shown = truncated ? diff.slice(0, PR_DIFF_LIMIT) : diff;
  const prompt = [
    repoLine(project, repo),
    `Revisá el pull request #${number}${title ? ` ("${title}")` : ""}.`,
    "",
    `Diff${truncated ? " (recortado)" : ""}:`,
    shown,
  ].join("\n");
  return { prompt, truncated };
}

export function changesReviewPrompt(project: string | null, repo: string, context: ChangesContext): ReviewPrompt {
  if (blank(context.diff) && context.untracked.length === 0) throw new Error(AI_TEXTS.noChanges);
  const untracked = context.untracked.length > 0
    ? ["", "Archivos nuevos sin trackear (no están en el diff; leelos si hace falta):", ...context.untracked]
    : [];
  const prompt = [
    repoLine(project, repo),
    "Revisá los cambios sin commitear (staged y sin stage, contra HEAD).",
    "",
    "Archivos:",
    blank(context.stat) ? "(ninguno con diff)" : context.stat,
    ...untracked,
    "",
    `Diff${context.truncated ? " (recortado; leé los archivos si necesitás más)" : ""}:`,
    context.diff,
  ].join("\n");
  return { prompt, truncated: context.truncated };
}

interface ReplyPart {
  type?: string;
  text?: string;
  synthetic?: boolean;
}

/** The text parts of a message answer that the model wrote, joined with line breaks. */
export function replyText(reply: unknown): string {
  const parts = (reply as { parts?: unknown } | null | undefined)?.parts;
  if (!Array.isArray(parts)) return "";
  return (parts as ReplyPart[])
    .filter((p) => p?.type === "text" && !p.synthetic && typeof p.text === "string")
    .map((p) => p.text)
    .join("\n");
}

const WHOLE_FENCE = /^```[^\s`]*[ \t]*\n([\s\S]*)\n```$/;

/** A text answer without a fence around all of it and without wrapping quotes. */
export function cleanReply(text: string): string {
  let out = text.trim();
  const fenced = WHOLE_FENCE.exec(out);
  if (fenced) out = fenced[1]!.trim();
  if (out.length >= 2 && ((out.startsWith('"') && out.endsWith('"')) || (out.startsWith("'") && out.endsWith("'")))) {
    out = out.slice(1, -1).trim();
  }
  return out;
}

/** The title (first line, heading marks dropped) and the body (the rest) of a pull-request answer. */
export function splitPrText(text: string): { title: string; body: string } {
  const [first = "", ...rest] = text.split(/\r?\n/);
  return { title: first.replace(/^#+\s*/, "").trim(), body: rest.join("\n").trim() };
}

export type Severity = "alta" | "media" | "baja";
export const SEVERITIES: readonly Severity[] = ["alta", "media", "baja"];

export interface Finding {
  id: string;
  file: string;
  /** Inside the repository, or null (no file, or one outside it). */
  path: string | null;
  line: number | null;
  severity: Severity;
  title: string;
  detail: string;
  suggestion: string;
}

export function severityOf(value: unknown): Severity {
  const text = typeof value === "string" ? value.trim().toLowerCase() : "";
  if (text.startsWith("alt") || text === "high" || text === "critical") return "alta";
  if (text.startsWith("baj") || text === "low") return "baja";
  return "media";
}

const asText = (value: unknown) => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "").trim();

function lineOf(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : null;
}

// A reply steered by the diff may name a file outside the repository: it keeps its text, not a path.
function findingPath(repo: string, file: string): string | null {
  if (file === "") return null;
  const path = resolvePath(repo, file);
  return isInside(repo, path) ? path : null;
}

/** The model's findings as the page shows them: invalid items dropped, ordered alta, media, baja. */
export function normalizeFindings(key: string, repo: string, items: unknown): Finding[] {
  if (!Array.isArray(items)) return [];
  const kept = items.filter((item): item is Record<string, unknown> =>
    typeof item === "object" && item !== null && (asText(item.title) !== "" || asText(item.detail) !== ""));
  const findings = kept.map((item, index): Finding => {
    const file = asText(item.file).replace(/^[ab]\//, "").replace(/^\.\//, "");
    return {
      id: `${key}#${index}`,
      file,
      path: findingPath(repo, file),
      line: lineOf(item.line),
      severity: severityOf(item.severity),
      title: asText(item.title) || AI_TEXTS.defaultTitle,
      detail: asText(item.detail),
      suggestion: asText(item.suggestion),
    };
  });
  const rank = (f: Finding) => SEVERITIES.indexOf(f.severity);
  return findings.map((f, i) => [f, i] as const).sort(([a, i], [b, j]) => rank(a) - rank(b) || i - j).map(([f]) => f);
}

/** The reply's JSON object (from its first "{" to its last "}"); prose becomes the summary. */
export function parseReview(key: string, repo: string, reply: string): { summary: string; findings: Finding[] } {
  const start = reply.indexOf("{");
  const end = reply.lastIndexOf("}");
  if (start >= 0 && end > start) {
    try {
      const value = JSON.parse(reply.slice(start, end + 1)) as Record<string, unknown> | null;
      if (typeof value === "object" && value !== null && !Array.isArray(value)) {
        return {
          summary: typeof value.summary === "string" ? value.summary : "",
          findings: normalizeFindings(key, repo, value.findings),
        };
      }
    } catch {
      // not JSON: read as prose below
    }
  }
  return { summary: reply.trim(), findings: [] };
}

/** The composer draft of " Arreglar con el agente". */
export function fixDraft(finding: Pick<Finding, "file" | "line" | "title" | "detail" | "suggestion">): string {
  const where = finding.file ? ` en \`${finding.file}${finding.line !== null ? `:${finding.line}` : ""}\`` : "";
  const paragraphs = [`Arreglá este problema que marcó la revisión${where}: ${finding.title}.`];
  if (finding.detail) paragraphs.push(finding.detail);
  if (finding.suggestion) paragraphs.push(`Sugerencia: ${finding.suggestion}`);
  return paragraphs.join("\n\n");
}

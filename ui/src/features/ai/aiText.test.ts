import { describe, expect, it } from "vitest";

import {
  changesReviewPrompt, cleanReply, commitPrompt, fixDraft, normalizeFindings, parseReview, PR_DIFF_LIMIT, prPrompt,
  prReviewPrompt, replyText, splitPrText, toolSwitches,
} from "./aiText";

const REPO = "/home/ana/proyecto/api";

describe("reply clean-up", () => {
  it.each([
    ["fix: arreglar el login", "fix: arreglar el login"],
    ["  \n```\nfix: uno\n\n- dos\n```\n", "fix: uno\n\n- dos"],
    ["```text\n  fix: con idioma  \n```", "fix: con idioma"],
    ['"fix: entre comillas"', "fix: entre comillas"],
    ["'fix: simples'", "fix: simples"],
    ['```\n"fix: ambos"\n```', "fix: ambos"],
    // Only a fence around the whole text goes; one inside the body stays.
    ["feat: algo\n\n```\ncódigo\n```", "feat: algo\n\n```\ncódigo\n```"],
    ['"abre y no cierra', '"abre y no cierra'],
    ['"', '"'],
    ["``````", "``````"],
  ])("%j → %j", (input, output) => {
    expect(cleanReply(input)).toBe(output);
  });

  it("joins the model's own text parts and skips synthetic and other parts", () => {
    const reply = { parts: [
      { type: "step-start" }, { type: "text", text: "uno" }, { type: "text", text: "oculto", synthetic: true },
      { type: "reasoning", text: "pienso" }, { type: "text", text: "dos" },
    ] };
    expect(replyText(reply)).toBe("uno\ndos");
    expect(replyText(undefined)).toBe("");
  });
});

describe("pull-request text", () => {
  it.each([
    ["# Título del PR\n\n## Qué cambia\n- algo", { title: "Título del PR", body: "## Qué cambia\n- algo" }],
    ["### Otro\r\ncuerpo", { title: "Otro", body: "cuerpo" }],
    ["Sin cuerpo", { title: "Sin cuerpo", body: "" }],
    ["#Pegado  \n\n\n texto \n", { title: "Pegado", body: "texto" }],
  ])("%j", (input, parts) => {
    expect(splitPrText(input)).toEqual(parts);
  });
});

describe("prompts", () => {
  it("builds the commit prompt from the staged context", () => {
    expect(commitPrompt({ log: "", stat: " a.ts | 2 +-", diff: "diff --git a/a.ts b/a.ts", truncated: true })).toBe(
      "Commits recientes del repo (para copiar el estilo):\n(sin historial)\n\nResumen del stage:\n a.ts | 2 +-\n\nDiff del stage (recortado):\ndiff --git a/a.ts b/a.ts");
    expect(commitPrompt({ log: "feat: x", stat: "s", diff: "d", truncated: false })).toContain("estilo):\nfeat: x\n\nResumen del stage:\ns\n\nDiff del stage:\nd");
    expect(() => commitPrompt({ log: "x", stat: "", diff: " \n", truncated: false })).toThrow("No hay cambios en el stage");
  });

  it("builds the pull-request prompt and refuses a branch with nothing new", () => {
    expect(prPrompt({ log: "- feat: x", stat: "s", diff: "d", truncated: false }, "origin/main")).toBe(
      "Commits de la rama respecto de origin/main:\n- feat: x\n\nArchivos:\ns\n\nDiff:\nd");
    expect(() => prPrompt({ log: " ", stat: "", diff: "", truncated: false }, "origin/dev")).toThrow("No hay commits nuevos respecto de origin/dev");
  });

  it("builds the changes review prompt with the untracked files", () => {
    const prompt = changesReviewPrompt("/home/ana/proyecto", REPO, { stat: "", diff: "", untracked: ["nuevo.ts", "b/c.ts"], truncated: true });
    expect(prompt).toEqual({
      truncated: true,
      prompt: 'Repo: "api". Las rutas del diff son relativas a la raíz de ese repo.\n'
        + "Revisá los cambios sin commitear (staged y sin stage, contra HEAD).\n\nArchivos:\n(ninguno con diff)\n\n"
        + "Archivos nuevos sin trackear (no están en el diff; leelos si hace falta):\nnuevo.ts\nb/c.ts\n\n"
        + "Diff (recortado; leé los archivos si necesitás más):\n",
    });
    // The project itself as the repository is named by its folder.
    expect(changesReviewPrompt(REPO, REPO, { stat: "s", diff: "d", untracked: [], truncated: false }).prompt.split("\n")[0])
      .toBe('Repo: "api". Las rutas del diff son relativas a la raíz de ese repo.');
    expect(() => changesReviewPrompt(REPO, REPO, { stat: "", diff: "  ", untracked: [], truncated: false })).toThrow("No hay cambios sin commitear para revisar");
  });

  it("cuts a pull request's diff at 160,000 UTF-16 units", () => {
    const long = "é".repeat(PR_DIFF_LIMIT) + "fin";
    const cut = prReviewPrompt("/p", "/p/r", 7, 'Arreglo "rápido"', long);
    expect(cut.truncated).toBe(true);
    expect(cut.prompt).toBe(`Repo: "r". Las rutas del diff son relativas a la raíz de ese repo.\nRevisá el pull request #7 ("Arreglo "rápido"").\n\nDiff (recortado):\n${"é".repeat(PR_DIFF_LIMIT)}`);
    const whole = prReviewPrompt("/p", "/p/r", 7, undefined, "x".repeat(PR_DIFF_LIMIT));
    expect(whole.truncated).toBe(false);
    expect(whole.prompt).toContain("Revisá el pull request #7.\n\nDiff:\n");
    expect(() => prReviewPrompt("/p", "/p/r", 9, undefined, "\n")).toThrow("El PR #9 no tiene cambios");
  });
});

describe("tool switches", () => {
  it("switches everything off, MCP tools included, and for the review only the read-only ones on", () => {
    expect(toolSwitches([], false)).toEqual({ "*": false });
    expect(toolSwitches(["bash", "read"], false)).toEqual({ "*": false, bash: false, read: false });
    const review = toolSwitches(["bash", "read", "edit"], true);
    expect(Object.keys(review)[0]).toBe("*");
    expect(Object.entries(review).filter(([, on]) => on).map(([id]) => id).sort()).toEqual(["glob", "grep", "list", "read"]);
  });
});

describe("findings", () => {
  const KEY = "aiReview:changes:/home/ana/proyecto/api:";
  const one = (item: Record<string, unknown>) => normalizeFindings(KEY, REPO, [item])[0]!;

  it.each([
    [{ title: "t", severity: "High" }, { severity: "alta" }],
    [{ title: "t", severity: "critical" }, { severity: "alta" }],
    [{ title: "t", severity: "Alta" }, { severity: "alta" }],
    [{ title: "t", severity: "low" }, { severity: "baja" }],
    [{ title: "t", severity: "baja" }, { severity: "baja" }],
    [{ title: "t", severity: "crítica" }, { severity: "media" }],
    [{ title: "t" }, { severity: "media" }],
    [{ title: "t", line: 0 }, { line: null }],
    [{ title: "t", line: "doce" }, { line: null }],
    [{ title: "t", line: 12.7 }, { line: 12 }],
    [{ title: "t", line: "8" }, { line: 8 }],
    [{ title: " ", detail: "d" }, { title: "Problema", detail: "d" }],
    [{ title: "t", file: "b/src/a.ts" }, { file: "src/a.ts", path: `${REPO}/src/a.ts` }],
    [{ title: "t", file: "a/./lib/x.ts" }, { file: "lib/x.ts", path: `${REPO}/lib/x.ts` }],
    [{ title: "t", file: " ./b.ts " }, { file: "b.ts", path: `${REPO}/b.ts` }],
    [{ title: "t", file: "../../.ssh/config" }, { file: "../../.ssh/config", path: null }],
    [{ title: "t", file: "src/../../fuera.ts" }, { path: null }],
    [{ title: "t", file: "/etc/passwd" }, { path: null }],
    [{ title: "t" }, { file: "", path: null, detail: "", suggestion: "" }],
  ])("%j", (item, expected) => {
    expect(one(item)).toMatchObject(expected);
  });

  it("drops invalid items, numbers the rest in the model's order and sorts by severity, stable", () => {
    const findings = normalizeFindings(KEY, REPO, [
      { title: "b1", severity: "baja" }, null, { severity: "alta" }, "texto", { title: "m1" }, { title: "a1", severity: "alta" },
      { detail: "m2 solo detalle" }, { title: "a2", severity: "high" },
    ]);
    expect(findings.map((f) => [f.title, f.id.slice(KEY.length)])).toEqual([
      ["a1", "#2"], ["a2", "#4"], ["m1", "#1"], ["Problema", "#3"], ["b1", "#0"],
    ]);
  });

  it.each([
    ['Listo.\n```json\n{"summary": "Bien", "findings": [{"title": "x"}]}\n```', "Bien", 1],
    ['{"summary": 3, "findings": {"title": "x"}}', "", 0],
    ["  No encontré nada raro en el diff.  ", "No encontré nada raro en el diff.", 0],
    ["prosa con } y { al revés", "prosa con } y { al revés", 0],
    ['{"summary": "roto", ', '{"summary": "roto",', 0],
  ])("reads %j", (reply, summary, count) => {
    const review = parseReview(KEY, REPO, reply);
    expect(review.summary).toBe(summary);
    expect(review.findings).toHaveLength(count);
  });

  it("drafts the agent's fix request", () => {
    expect(fixDraft({ file: "src/a.ts", line: 3, title: "Falta validar", detail: "Se cae con null.", suggestion: "Chequear antes." }))
      .toBe("Arreglá este problema que marcó la revisión en `src/a.ts:3`: Falta validar.\n\nSe cae con null.\n\nSugerencia: Chequear antes.");
    expect(fixDraft({ file: "", line: null, title: "Algo", detail: "", suggestion: "" })).toBe("Arreglá este problema que marcó la revisión: Algo.");
  });
});

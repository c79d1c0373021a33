// Lines of every function, arrow and method in ui/src (tests left out), longest first, read with the
// TypeScript compiler so that a closure inside a closure is counted on its own as well as inside its host.
// Usage: node scripts/function-lengths.mjs [--max N] [--top N]; with --max it exits 1 when one is longer.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const UI = join(dirname(fileURLToPath(import.meta.url)), "..");
const SRC = join(UI, "src");

function sources(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sources(path));
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

// What a reader would call the function: its own name, the variable or property it is assigned to, or
// the call it is handed to (a hook's effect).
function nameOf(node) {
  if (node.name && ts.isIdentifier(node.name)) return node.name.text;
  if (node.name) return node.name.getText();
  const parent = node.parent;
  if (ts.isVariableDeclaration(parent) || ts.isPropertyAssignment(parent) || ts.isPropertyDeclaration(parent)) return parent.name.getText();
  if (ts.isCallExpression(parent)) return `${parent.expression.getText().slice(0, 40)}(…)`;
  if (ts.isExportAssignment(parent)) return "default";
  return "(anonymous)";
}

export function functionLengths() {
  const rows = [];
  for (const path of sources(SRC)) {
    const text = readFileSync(path, "utf8");
    const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const visit = (node) => {
      if (ts.isFunctionDeclaration(node) || ts.isFunctionExpression(node) || ts.isArrowFunction(node) || ts.isMethodDeclaration(node)
        || ts.isConstructorDeclaration(node) || ts.isGetAccessor(node) || ts.isSetAccessor(node)) {
        const start = file.getLineAndCharacterOfPosition(node.getStart(file)).line;
        const end = file.getLineAndCharacterOfPosition(node.getEnd()).line;
        rows.push({ lines: end - start + 1, name: nameOf(node), file: relative(SRC, path), line: start + 1 });
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return rows.sort((a, b) => b.lines - a.lines || a.file.localeCompare(b.file));
}

const args = process.argv.slice(2);
const option = (flag) => {
  const at = args.indexOf(flag);
  return at >= 0 ? Number(args[at + 1]) : undefined;
};
const max = option("--max");
const top = option("--top") ?? 20;
const rows = functionLengths();
const shown = max === undefined ? rows.slice(0, top) : rows.filter((row) => row.lines > max);
for (const row of shown) console.log(`${String(row.lines).padStart(5)}  ${row.name}  ${row.file}:${row.line}`);
if (max !== undefined && shown.length > 0) process.exit(1);

// One argument of a line typed into a terminal. Names from a repository are outside input: inside
// double quotes bash, zsh, sh and fish still expand "$" and backquotes, so anything that could be
// expanded goes in the shell's own single-quote form; a plain name keeps the readable double quotes.

export type ShellKind = "posix" | "fish" | "pwsh";

// Nothing here means anything inside double quotes to any of the shells.
const PLAIN = /^[^$`"\\!\u0000-\u001f\u007f]*$/u;

export function shellKindOf(shell: string): ShellKind {
  const name = shell.replace(/^.*[\\/]/, "").replace(/\.exe$/i, "").toLowerCase();
  if (name === "fish") return "fish";
  if (name === "pwsh" || name === "powershell") return "pwsh";
  return "posix";
}

export function quoteForShell(text: string, kind: ShellKind): string {
  if (PLAIN.test(text) && !(kind === "pwsh" && /[`$]/.test(text))) return `"${text}"`;
  if (kind === "fish") return `'${text.replace(/[\\']/g, (c) => `\\${c}`)}'`;
  if (kind === "pwsh") return `'${text.replace(/['\u2018\u2019\u201a\u201b]/g, (c) => c + c)}'`;
  return `'${text.replace(/'/g, "'\\''")}'`;
}

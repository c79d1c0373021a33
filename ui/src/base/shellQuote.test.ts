import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, expect, it } from "vitest";

import { quoteForShell, shellKindOf, type ShellKind } from "./shellQuote";

const NAMES = ['a"b.txt', "$(touch pwned).txt", "`touch pwned`.txt", "it's.md", "-x.txt", "con espacio ñ.txt", "back\\slash.txt", "!x.txt", "plain.txt", "$HOME.txt", "dólar $ y 'comilla'.txt"];

it("keeps the double-quoted form for plain names and quotes the rest per shell", () => {
  const cases: Array<[string, ShellKind, string]> = [
    ["plain.txt", "posix", '"plain.txt"'],
    ["it's.md", "posix", `"it's.md"`],
    ["con espacio ñ.txt", "fish", '"con espacio ñ.txt"'],
    ["$(touch pwned).txt", "posix", "'$(touch pwned).txt'"],
    ["a'$b", "posix", "'a'\\''$b'"],
    ["a'$b\\", "fish", "'a\\'$b\\\\'"],
    ["a'$b", "pwsh", "'a''$b'"],
    ['a"b', "pwsh", "'a\"b'"],
  ];
  for (const [name, kind, want] of cases) expect(quoteForShell(name, kind), `${kind} ${name}`).toBe(want);
  expect([shellKindOf("/usr/bin/fish"), shellKindOf("bash"), shellKindOf("pwsh"), shellKindOf("/bin/dash")]).toEqual(["fish", "posix", "pwsh", "posix"]);
});

const scratch = mkdtempSync(join(tmpdir(), "pm-quote-"));
const home = mkdtempSync(join(tmpdir(), "pm-quote-home-")); // fish writes its own files there
afterAll(() => {
  for (const dir of [scratch, home]) rmSync(dir, { recursive: true, force: true });
});

const onPath = (bin: string) => spawnSync("sh", ["-c", `command -v ${bin}`]).status === 0;
const SHELLS: Array<[string, ShellKind, string[]]> = [
  ["bash", "posix", ["-c"]],
  ["dash", "posix", ["-c"]],
  ["zsh", "posix", ["-c"]],
  ["fish", "fish", ["-c"]],
  ["pwsh", "pwsh", ["-NoProfile", "-Command"]],
];

it("prints each name unchanged in the real shells and runs nothing it names", () => {
  for (const [shell, kind, flags] of SHELLS) {
    if (!onPath(shell)) {
      expect(["pwsh"], `${shell} is installed by scripts/install`).toContain(shell);
      continue;
    }
    for (const name of NAMES) {
      const line = kind === "pwsh" ? `Write-Output ${quoteForShell(name, kind)}` : `printf '%s\\n' ${quoteForShell(name, kind)}`;
      const out = execFileSync(shell, [...flags, line], { cwd: scratch, env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share") }, encoding: "utf8" });
      expect(out, `${shell}: ${line}`).toBe(`${name}\n`);
    }
  }
  expect(readdirSync(scratch)).toEqual([]);
  expect(existsSync(join(scratch, "pwned"))).toBe(false);
}, 120_000); // some fifty shells started one after another

// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

import { markdownClick, type MarkdownClickDeps } from "./MarkdownView";
import { isKnownFile, makePathIndex, renderMarkdown } from "./markdown";

const index = makePathIndex(["src/app.ts", "README.md", "docs/guide.md"], "/home/u/proj");

function view(text: string) {
  const { html, codes } = renderMarkdown(text, index);
  const root = document.createElement("div");
  root.innerHTML = html;
  return { root, codes, html };
}

function deps(codes: readonly string[], desktop = true): MarkdownClickDeps & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    codes,
    project: "/home/u/proj",
    desktop,
    copy: async (t) => { calls.push(`copy:${t}`); },
    run: (t) => calls.push(`run:${t}`),
    openFile: (p, at) => calls.push(`open:${p}${at ? `@${at.line}:${at.column}` : ""}`),
    openUrl: async (u) => { calls.push(`url:${u}`); },
    openWindow: (u) => calls.push(`window:${u}`),
  };
}

describe("code blocks", () => {
  it.each([
    ["bash", "bash", ["Ejecutar", "Copiar"], true],
    ["powershell", "powershell", ["Ejecutar", "Copiar"], true],
    ["console", "console", ["Ejecutar", "Copiar"], false],
    ["cmd", "cmd", ["Copiar"], false],
    ["bat", "bat", ["Copiar"], false],
    ["kotlin", "kotlin", ["Copiar"], false],
    ["", "código", ["Copiar"], false],
    ["TS extra words", "ts", ["Copiar"], true],
  ])("info %j shows label %j and %j", (info, label, buttons, coloured) => {
    const { root } = view("```" + info + "\nif (a < b) echo \"x\"\n```");
    expect(root.querySelector(".code-block .code-head .code-lang")?.textContent).toBe(label);
    expect([...root.querySelectorAll(".code-actions button.code-action")].map((b) => b.textContent)).toEqual(buttons);
    const code = root.querySelector("pre code.hljs")!;
    expect(code.textContent).toBe("if (a < b) echo \"x\"");
    expect(code.querySelector("span") !== null).toBe(coloured);
  });

  it("run and copy take the renderer's own code, not the DOM text", () => {
    const { root, codes } = view("```bash\necho uno\n```\n\n```sh\n  echo dos  \n```");
    const runs = root.querySelectorAll("[data-run]");
    // Text injected into the DOM afterwards (a hidden span, say) does not reach the terminal.
    runs[1]!.closest(".code-block")!.querySelector("code")!.append(" ; rm -rf ~");
    const d = deps(codes);
    markdownClick(runs[1]!.querySelector("span")!, d);
    markdownClick(root.querySelectorAll("[data-copy]")[0]!, d);
    expect(d.calls).toEqual(["run:echo dos", "copy:echo uno"]);
  });

  it("an info string with quotes and brackets stays inside the label", () => {
    const { root } = view("```\"><img src=x onerror=alert(1) data-run=0>\nls\n```");
    expect(root.querySelector("img")).toBeNull();
    expect(root.querySelectorAll("[data-run]").length).toBe(0);
    expect(root.querySelector(".code-lang")?.textContent).toBe("\"><img");
  });
});

describe("file references", () => {
  it.each([
    ["`src/app.ts:12`", "open:/home/u/proj/src/app.ts@12:1"],
    ["`src/app.ts:12:7`", "open:/home/u/proj/src/app.ts@12:7"],
    ["`./README.md`", "open:/home/u/proj/README.md"],
    ["`/home/u/proj/docs/guide.md:3`", "open:/home/u/proj/docs/guide.md@3:1"],
  ])("%s is a reference that opens %s", (text, call) => {
    const { root, codes } = view(`mirá ${text}`);
    const ref = root.querySelector("code.md-path")!;
    expect(ref.getAttribute("title")).toBe("Abrir en el editor");
    const d = deps(codes);
    expect(markdownClick(ref, d)).toBe(true);
    expect(d.calls).toEqual([call]);
  });

  it.each([
    "`src/other.ts:12`",
    "`readme.md`", // Linux: another file than README.md
    "`Src/app.ts`",
    "`npm run build`",
    "`/elsewhere/src/app.ts`",
  ])("%s stays plain code", (text) => {
    const { root } = view(text);
    expect(root.querySelector("code.md-path")).toBeNull();
    expect(root.querySelector("code")?.textContent).toBe(text.slice(1, -1));
  });

  it("the known-file test takes line and column endings off", () => {
    expect(isKnownFile("src/app.ts:1:2", index)).toBe(true);
    expect(isKnownFile("src/app.ts:x", index)).toBe(false);
  });
});

describe("hostile HTML", () => {
  const hostile = [
    "<script>window.canary = 1</script>",
    "<img src=x onerror=\"window.canary = 2\">",
    "<svg onload=\"window.canary = 3\"><circle r=4 /></svg>",
    "[js](javascript:window.canary=4) and [file](file:///etc/passwd)",
    "<a href=\"https://example.invalid/\">raw link</a>",
    "<iframe src=\"https://example.invalid/\"></iframe>",
    "<style>.permission-card button { display: none }</style>",
    "<form action=\"/x\"><input name=q value=\"typed\"><textarea>t</textarea><select><option>o</option></select></form>",
    "<button data-run=\"0\" class=\"code-action\">Ejecutar<span hidden>; touch pwned</span></button>",
    "<a data-run=\"0\" href=\"#\">look like a link</a>",
    "<code data-open-path=\"/etc/shadow\">shadow</code>",
    "<span data-copy=\"0\" data-external=\"\" style=\"position:fixed;inset:0\">cover</span>",
    "<div data-pm-trust=\"guess\" data-run=\"0\">guess</div>",
    "<object data=\"x\"></object><embed src=\"x\">",
    "```bash\necho safe\n```",
  ].join("\n\n");

  it("keeps only renderer-made controls and drops what could run, restyle or cover", () => {
    const { root, codes } = view(hostile);
    for (const selector of ["script", "iframe", "style", "form", "textarea", "select", "object", "embed", "[style]", "[onerror]", "[onload]", "[data-pm-trust]"]) {
      expect(root.querySelector(selector), selector).toBeNull();
    }
    expect([...root.querySelectorAll("button")].map((b) => b.className)).toEqual(["code-action", "code-action"]);
    expect(root.querySelectorAll("input").length).toBe(0);
    expect([...root.querySelectorAll("[data-run]")].map((e) => e.closest(".code-block") !== null)).toEqual([true]);
    expect(root.querySelectorAll("[data-copy]").length).toBe(1);
    expect(root.querySelectorAll("[data-open-path]").length).toBe(0);
    expect(root.querySelectorAll("[data-external]").length).toBe(2);
    expect(codes).toEqual(["echo safe"]);
    // The text of dropped controls stays readable.
    expect(root.textContent).toContain("look like a link");
    expect(root.textContent).toContain("Ejecutar; touch pwned");
  });

  it("no click inside the view runs, opens a file or navigates", () => {
    const { root, codes } = view(hostile);
    const d = deps(codes);
    for (const el of root.querySelectorAll("*")) {
      if (el.closest(".code-block")) continue;
      markdownClick(el, d);
    }
    expect(d.calls).toEqual(["url:https://example.invalid/"]);
    for (const a of root.querySelectorAll("a")) expect(markdownClick(a, deps(codes))).toBe(true);
  });
});

describe("links", () => {
  it.each([
    ["https://example.invalid/a", true, ["url:https://example.invalid/a"]],
    ["mailto:a@example.invalid", true, ["url:mailto:a@example.invalid"]],
    ["tel:+5411", true, ["url:tel:+5411"]],
    ["relative/page", true, []],
    ["#top", true, []],
  ])("%s in the desktop program", async (href, handled, calls) => {
    const root = document.createElement("div");
    root.innerHTML = renderMarkdown(`[x](${href})`, index).html;
    const a = root.querySelector("a")!;
    expect(a.getAttribute("target")).toBe("_blank");
    expect(a.getAttribute("rel")).toBe("noreferrer");
    const d = deps([]);
    expect(markdownClick(a, d)).toBe(handled);
    await Promise.resolve();
    expect(d.calls).toEqual(calls);
  });

  it("a refused opener falls back to a window only in a plain browser", async () => {
    for (const desktop of [true, false]) {
      const d = deps([], desktop);
      d.openUrl = vi.fn(async () => { throw new Error("refused"); });
      const a = document.createElement("a");
      a.setAttribute("href", "https://example.invalid/");
      markdownClick(a, d);
      await new Promise((r) => setTimeout(r, 0));
      expect(d.calls).toEqual(desktop ? [] : ["window:https://example.invalid/"]);
    }
  });
});

it("renders what GFM produces: tables, task lists, details, images, headings, line breaks", () => {
  const { root } = view("# Título\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] hecho\n- [ ] falta\n\n<details><summary>más</summary>dentro</details>\n\n![alt](https://example.invalid/i.png)\n\nuna\nlínea");
  expect(root.querySelector("h1")?.textContent).toBe("Título");
  expect(root.querySelectorAll("table td").length).toBe(2);
  const boxes = [...root.querySelectorAll("input")] as HTMLInputElement[];
  expect(boxes.map((b) => [b.type, b.disabled, b.checked])).toEqual([["checkbox", true, true], ["checkbox", true, false]]);
  expect(root.querySelector("details summary")?.textContent).toBe("más");
  expect(root.querySelector("img")?.getAttribute("alt")).toBe("alt");
  expect(root.querySelector("br")).not.toBeNull();
});

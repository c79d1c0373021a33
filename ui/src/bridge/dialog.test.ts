import { afterEach, expect, it, vi } from "vitest";

import { openFolderDialog } from "./index";
import { FakeBridge } from "./testing/fakeBridge";

afterEach(() => {
  vi.unstubAllGlobals();
});

it("openFolderDialog asks the dialog plugin for one folder and resolves its path or null", async () => {
  const cases: Array<{ name: string; answer: unknown; result: string | null }> = [
    { name: "chosen", answer: "/home/usuario/Proyecto Á", result: "/home/usuario/Proyecto Á" },
    { name: "cancelled", answer: null, result: null },
    { name: "unexpected list", answer: ["/a", "/b"], result: null },
  ];
  for (const c of cases) {
    const bridge = new FakeBridge().command("plugin:dialog|open", () => c.answer);
    vi.stubGlobal("window", { __PELLMORANE__: bridge });

    await expect(openFolderDialog({ title: "Abrir carpeta", defaultPath: "/home/usuario" }), c.name).resolves.toBe(c.result);
    expect(bridge.calls, c.name).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: { options: { title: "Abrir carpeta", defaultPath: "/home/usuario", directory: true, multiple: false } },
      },
    ]);
  }
});

it("openFolderDialog rejects with the program's text", async () => {
  const bridge = new FakeBridge().command("plugin:dialog|open", () => {
    throw "invalid args `title` for command `plugin:dialog|open`: invalid type: integer `1`, expected a string";
  });
  vi.stubGlobal("window", { __PELLMORANE__: bridge });
  await expect(openFolderDialog({ title: 1 as unknown as string })).rejects.toThrow(
    "invalid args `title` for command `plugin:dialog|open`: invalid type: integer `1`, expected a string",
  );
});

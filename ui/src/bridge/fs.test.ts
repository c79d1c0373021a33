import { afterEach, describe, expect, it, vi } from "vitest";

import { fsReadFile } from "./fs";
import { FakeBridge, FAKE_PIECE_LENGTH } from "./testing/fakeBridge";

afterEach(() => vi.unstubAllGlobals());

describe("fsReadFile", () => {
  // A text of escapes and characters past ASCII, long enough for the bridge's pieces or not.
  const long = 'línea "uno"\n\tdos \\ 漢😀\n'.repeat(Math.ceil(FAKE_PIECE_LENGTH / 10));
  const cases: Array<[string, string, boolean]> = [
    ["a long file has the start of its text heard first", long, true],
    ["a short one is only answered", "corto\n", false],
  ];
  it.each(cases)("%s", async (_name, content, heard) => {
    const bridge = new FakeBridge().command("fs_read_file", () => ({ content, bom: false, size: content.length, mtime: 5 }));
    vi.stubGlobal("window", { __PELLMORANE__: bridge });
    const heads: string[] = [];
    const read = await fsReadFile("/p/a.ts", (head) => heads.push(head));
    expect(read.content).toBe(content);
    expect(heads.length > 0).toBe(heard);
    for (const head of heads) {
      expect(head.length).toBeGreaterThan(1000);
      expect(content.startsWith(head)).toBe(true);
    }
  });
});

import { describe, expect, it, vi } from "vitest";

import { createTabStore, type TabDeps } from "./tabStore";
import { fileInput, tabId, tabTitle, type TabInput } from "./tabs";

function setup(over: Partial<TabDeps> = {}, stored: unknown = null) {
  const saved: unknown[] = [];
  const dirty = new Set<string>();
  const deps: TabDeps = {
    isDirty: (p) => dirty.has(p),
    saveBuffer: vi.fn(async (p: string) => {
      dirty.delete(p);
      return true;
    }),
    dropBuffer: vi.fn(),
    showDialog: vi.fn(async () => "discard"),
    leaveFocusChat: vi.fn(),
    load: () => stored,
    save: (_root, value) => saved.push(value),
    ...over,
  };
  const tabs = createTabStore(deps);
  // The groups as "g1:a*,b | g2:c" with * the active tab and ~ a preview.
  const shape = () =>
    tabs.store
      .getState()
      .groups.map((g) => g.tabs.map((t) => `${t.id.replace("file:/p/", "")}${t.preview ? "~" : ""}${g.activeId === t.id ? "*" : ""}`).join(","))
      .join(" | ");
  return { tabs, deps, dirty, saved, shape };
}

const f = (name: string) => fileInput(`/p/${name}`);

describe("tab ids and titles", () => {
  it.each<[TabInput, string, string]>([
    [f("src/a.ts"), "file:/p/src/a.ts", "a.ts"],
    [{ kind: "diff", repo: "/p", path: "src/a.ts", staged: true }, "diff:s:/p:src/a.ts", "a.ts (staged)"],
    [{ kind: "diff", repo: "/p", path: "a.ts", staged: false }, "diff:w:/p:a.ts", "a.ts (cambios)"],
    [{ kind: "commit", repo: "/p", hash: "0123456789ab" }, "commit:0123456789ab", "Commit 0123456"],
    [{ kind: "commitFile", repo: "/p", hash: "0123456789ab", parent: "ff", path: "x/b.ts" }, "commitFile:0123456789ab:x/b.ts", "b.ts @ 0123456"],
    [{ kind: "pr", repo: "/p", number: 12 }, "pr:12", "PR #12"],
    [{ kind: "graph", repo: "/p" }, "graph:/p", "Historial"],
    [{ kind: "routine", id: "new" }, "routine:new", "Nueva rutina"],
    [{ kind: "aiReview", repo: "/p", scope: "changes" }, "aiReview:changes:/p:", "Revisión IA · cambios"],
    [{ kind: "aiReview", repo: "/p", scope: "pr", number: 3, title: "t" }, "aiReview:pr:/p:3", "Revisión IA · PR #3"],
    [{ kind: "welcome" }, "welcome", "Bienvenida"],
  ])("%j", (input, id, title) => {
    expect([tabId(input), tabTitle(input)]).toEqual([id, title]);
  });
});

describe("openTab", () => {
  it.each<[string, Array<[TabInput, { preview?: boolean }?]>, string]>([
    ["inserts after the active tab", [[f("a")], [f("b")], [f("c")]], "a,b,c*"],
    ["a preview replaces the group's preview in place", [[f("a"), { preview: true }], [f("z")], [f("b"), { preview: true }]], "b~*,z"],
    ["reopening pins a preview", [[f("a"), { preview: true }], [f("a")]], "a*"],
    ["reopening as preview keeps it a preview", [[f("a"), { preview: true }], [f("a"), { preview: true }]], "a~*"],
    ["a pinned tab is not replaced by a preview", [[f("a")], [f("b"), { preview: true }]], "a,b~*"],
    ["names differing only in case are two tabs", [[f("README.md")], [f("readme.md")]], "README.md,readme.md*"],
  ])("%s", (_name, opens, expected) => {
    const { tabs, shape } = setup();
    for (const [input, options] of opens) tabs.openTab(input, options);
    expect(shape()).toBe(expected);
  });

  it("never hides unsaved work behind a preview", () => {
    const { tabs, dirty, shape } = setup();
    tabs.openFile("/p/a", { preview: true });
    tabs.pinFile("/p/a");
    tabs.pinFile("/p/zz");
    expect(shape(), "the first edit pins the preview").toBe("a*");

    const other = setup();
    other.tabs.openFile("/p/a", { preview: true });
    other.dirty.add("/p/a");
    other.tabs.openFile("/p/b", { preview: true });
    expect(other.shape(), "a dirty preview stays, the new preview opens beside it").toBe("a~,b~*");
    other.tabs.openFile("/p/c", { preview: true });
    expect(other.shape(), "the clean preview is still the one replaced").toBe("a~,c~*");

    dirty.add("/p/d");
    tabs.openFile("/p/d", { preview: true });
    expect(shape(), "a file with unsaved text opens pinned").toBe("a,d*");
  });

  it("records a reveal, bumps the focus unless asked not to, and leaves the chat focus", () => {
    const { tabs, deps } = setup();
    const id = tabs.openFile("/p/a.ts", { line: 3, column: 2 });
    expect(tabs.store.getState().reveal).toMatchObject({ tabId: id, line: 3, column: 2, nonce: 1 });
    expect(tabs.store.getState().focusNonce).toBe(1);
    tabs.openFile("/p/b.ts", { focus: false });
    expect(tabs.store.getState().focusNonce).toBe(1);
    expect(tabs.takeFocus("file:/p/b.ts"), "no focus was asked for b").toBe(false);
    expect(tabs.takeFocus(id)).toBe(true);
    expect(tabs.takeFocus(id), "a request is taken once").toBe(false);
    expect(tabs.takeReveal("file:/p/b.ts")).toBeNull();
    expect(tabs.takeReveal(id)).toMatchObject({ line: 3 });
    expect(tabs.store.getState().reveal).toBeNull();
    expect(deps.leaveFocusChat).toHaveBeenCalledTimes(2);
  });
});

describe("moving and removing", () => {
  it.each<[string, (t: ReturnType<typeof setup>["tabs"]) => void, string]>([
    ["moving the only tab of the only group does nothing", (t) => t.moveTabRight("file:/p/a"), "a*"],
    ["moving one of several makes a second group", (t) => (t.openFile("/p/b"), t.moveTabRight("file:/p/b")), "a* | b*"],
    ["moving left without a group on the left does nothing", (t) => (t.openFile("/p/b"), t.moveTabLeft("file:/p/b")), "a,b*"],
    ["moving back drops the emptied group", (t) => (t.openFile("/p/b"), t.moveTabRight("file:/p/b"), t.moveTabLeft("file:/p/b")), "a,b*"],
    ["removing the active tab activates the one at its index", (t) => (t.openFile("/p/b"), t.openFile("/p/c"), t.activateTab(t.activeGroup().id, "file:/p/b"), t.removeTabs((x) => x.id === "file:/p/b")), "a,c*"],
    ["removing the last tab activates the new last", (t) => (t.openFile("/p/b"), t.removeTabs((x) => x.id === "file:/p/b")), "a*"],
    ["the single group stays when emptied", (t) => t.removeTabs(() => true), ""],
    ["cycle wraps", (t) => (t.openFile("/p/b"), t.cycleTab(1)), "a*,b"],
    ["cycle back wraps", (t) => (t.openFile("/p/b"), t.activateTab(t.activeGroup().id, "file:/p/a"), t.cycleTab(-1)), "a,b*"],
  ])("%s", (_name, act, expected) => {
    const { tabs, shape } = setup();
    tabs.openFile("/p/a");
    act(tabs);
    expect(shape()).toBe(expected);
  });

  it("drops an emptied group when there are two, and the active one falls to the last", () => {
    const { tabs, shape } = setup();
    tabs.openFile("/p/a");
    tabs.openFile("/p/b");
    tabs.moveTabRight("file:/p/b");
    tabs.removeTabs((t) => t.id === "file:/p/b");
    expect(shape()).toBe("a*");
    expect(tabs.store.getState().activeGroupId).toBe(tabs.store.getState().groups[0]!.id);
  });

  it("renaming a file moves its tab and keeps it active", () => {
    const { tabs, shape } = setup();
    tabs.openFile("/p/a");
    tabs.openFile("/p/b");
    tabs.renameFileTabs("/p/b", "/p/c");
    expect(shape()).toBe("a,c*");
  });
});

describe("closing with the save prompt", () => {
  it.each([
    ["discard closes and drops the buffer", "discard", "b*", ["/p/a"], 0],
    ["save saves then closes", "save", "b*", ["/p/a"], 1],
    ["cancel keeps everything", "cancel", "a*,b", [], 0],
    ["dismissing keeps everything", undefined, "a*,b", [], 0],
  ])("%s", async (_name, answer, expected, dropped, saves) => {
    const { tabs, deps, dirty, shape } = setup({ showDialog: vi.fn(async () => answer) });
    tabs.openFile("/p/a");
    tabs.openFile("/p/b");
    tabs.activateTab(tabs.activeGroup().id, "file:/p/a");
    dirty.add("/p/a");
    await tabs.closeTab("file:/p/a");
    expect(shape()).toBe(expected);
    expect(vi.mocked(deps.dropBuffer).mock.calls.map((c) => c[0])).toEqual(dropped);
    expect(deps.saveBuffer).toHaveBeenCalledTimes(saves);
    expect(deps.showDialog).toHaveBeenCalledWith("¿Guardar los cambios en a?", expect.objectContaining({ message: "Si no los guardás, se pierden.", icon: "save" }));
  });

  it("a failed save stops the closing", async () => {
    const { tabs, dirty, shape } = setup({ showDialog: vi.fn(async () => "save"), saveBuffer: vi.fn(async () => false) });
    tabs.openFile("/p/a");
    dirty.add("/p/a");
    expect(await tabs.closeAll(null)).toBe(false);
    expect(shape()).toBe("a*");
  });

  it("asks once for several files, listing their names", async () => {
    const { tabs, deps, dirty } = setup();
    for (const n of ["a", "b", "c"]) tabs.openFile(`/p/${n}`);
    dirty.add("/p/a");
    dirty.add("/p/c");
    await tabs.closeAll(null);
    expect(deps.showDialog).toHaveBeenCalledWith("¿Guardar los cambios en 2 archivos?", expect.objectContaining({ message: "a, c" }));
  });

  it("close saved keeps only dirty file tabs, whatever the other kinds", async () => {
    const { tabs, dirty, shape } = setup();
    tabs.openFile("/p/a");
    tabs.openTab({ kind: "chat", sessionId: "s1" });
    tabs.openTab({ kind: "diff", repo: "/p", path: "b", staged: false });
    tabs.openFile("/p/b");
    dirty.add("/p/b");
    await tabs.closeSaved(null);
    expect(shape()).toBe("b*");
  });

  it("keeps the buffer of a file still shown in another group", async () => {
    const { tabs, deps } = setup();
    tabs.openFile("/p/a");
    tabs.openFile("/p/b");
    tabs.moveTabRight("file:/p/b");
    await tabs.closeToTheRight("file:/p/a");
    await tabs.closeOthers("file:/p/b");
    expect(deps.dropBuffer).not.toHaveBeenCalled();
  });
});

describe("restore and persist", () => {
  it.each<[string, unknown, string]>([
    ["nothing stored", null, ""],
    ["no groups", { groups: [] }, ""],
    ["an active index past the end selects the last", { groups: [{ tabs: [f("a"), f("b")], active: 9 }], activeGroup: 0 }, "a,b*"],
    ["unreadable tabs and empty groups are dropped", { groups: [{ tabs: [{ kind: "pr", number: 1 }, 7], active: 0 }, { tabs: [f("c")], active: 0 }], activeGroup: 5 }, "c*"],
    ["two groups", { groups: [{ tabs: [f("a")], active: 0 }, { tabs: [f("b"), { kind: "chat", sessionId: "s" }], active: 1 }], activeGroup: 1 }, "a* | b,chat:s*"],
  ])("%s", (_name, stored, expected) => {
    const { tabs, shape } = setup({}, stored);
    tabs.restoreTabs("/p");
    expect(shape()).toBe(expected);
  });

  it("writes the restored kinds only, without previews, on every change", () => {
    const { tabs, saved } = setup();
    const stop = tabs.persistTabs("/p");
    tabs.openFile("/p/a");
    tabs.openTab({ kind: "commit", repo: "/p", hash: "abc" });
    tabs.openFile("/p/b", { preview: true });
    expect(saved.at(-1)).toEqual({ groups: [{ tabs: [f("a")], active: 0 }], activeGroup: 0 });
    tabs.moveTabRight("file:/p/a");
    expect(saved.at(-1)).toEqual({ groups: [{ tabs: [], active: 0 }, { tabs: [f("a")], active: 0 }], activeGroup: 1 });
    stop();
  });
});

import { describe, expect, it } from "vitest";

import { restoredGroups, storedForm, withMoved, withOpened, withoutTabs, type Group, type Groups, type NewGroup, type Tab } from "./tabGroups";
import { fileInput, tabId } from "./tabs";

const tab = (name: string, preview = false): Tab => ({ id: tabId(fileInput(`/p/${name}`)), input: fileInput(`/p/${name}`), preview });
// "a b* c" is a group of a, b and c with b active; "~x" a preview.
function group(id: string, text: string): Group {
  const words = text.split(" ").filter(Boolean);
  const tabs = words.map((w) => tab(w.replace(/[*~]/g, ""), w.includes("~")));
  const active = words.findIndex((w) => w.includes("*"));
  return { id, tabs, activeId: active >= 0 ? tabs[active]!.id : null };
}
const layout = (active: string, ...groups: Array<[string, string]>): Groups => ({ groups: groups.map(([id, text]) => group(id, text)), activeGroupId: active });
const shown = (state: Groups) => [state.activeGroupId, ...state.groups.map((g) => `${g.id}: ${g.tabs.map((t) => `${t.preview ? "~" : ""}${t.input.kind === "file" ? t.input.path.slice(3) : ""}${t.id === g.activeId ? "*" : ""}`).join(" ")}`)];
const fresh = (): NewGroup => {
  let n = 0;
  return (tabs = [], activeId = null) => ({ id: `n${++n}`, tabs, activeId });
};
const named = (name: string) => (t: Tab) => t.id === tab(name).id;

describe("closing tabs", () => {
  it.each<[string, Groups, (t: Tab, g: string) => boolean, string[]]>([
    ["closing the active tab shows the one after it", layout("g1", ["g1", "a b* c"]), named("b"), ["g1", "g1: a c*"]],
    ["closing the last active tab shows the one before it", layout("g1", ["g1", "a b c*"]), named("c"), ["g1", "g1: a b*"]],
    ["a group left empty goes, the last one takes over", layout("g1", ["g1", "a*"], ["g2", "b*"]), named("a"), ["g2", "g2: b*"]],
    ["the only group stays, empty", layout("g1", ["g1", "a*"]), named("a"), ["g1", "g1: "]],
    ["closing every tab of every group leaves one new group", layout("g1", ["g1", "a*"], ["g2", "b*"]), () => true, ["n1", "n1: "]],
  ])("%s", (_, before, match, after) => {
    expect(shown(withoutTabs(before, match, fresh()))).toEqual(after);
  });
});

describe("opening a tab", () => {
  const none = () => false;
  it.each<[string, Groups, Tab, string, string[]]>([
    ["a file opens right after the active tab", layout("g1", ["g1", "a* c"]), tab("b"), "g1", ["g1", "g1: a b* c"]],
    ["a preview takes the place of the group's preview", layout("g1", ["g1", "a* ~b"]), tab("c", true), "g1", ["g1", "g1: a ~c*"]],
    ["an open file is shown where it is, pinned", layout("g1", ["g1", "a*"], ["g2", "~b"]), tab("b"), "g1", ["g2", "g1: a*", "g2: b*"]],
    ["an open file opened as a preview keeps how it was", layout("g1", ["g1", "a* b"]), tab("b", true), "g1", ["g1", "g1: a b*"]],
    ["a group that no longer exists sends it to the first", layout("g2", ["g1", "a*"], ["g2", "b*"]), tab("c"), "gone", ["g1", "g1: a c*", "g2: b*"]],
  ])("%s", (_, before, opened, target, after) => {
    expect(shown(withOpened(before, opened, target, none))).toEqual(after);
  });

  it("a preview with unsaved work is not replaced", () => {
    expect(shown(withOpened(layout("g1", ["g1", "a* ~b"]), tab("c", true), "g1", named("b")))).toEqual(["g1", "g1: a ~c* ~b"]);
  });
});

describe("moving a tab to another group", () => {
  it.each<[string, Groups, string, 1 | -1, string[] | null]>([
    ["to the right into the next group, pinned, at its end", layout("g1", ["g1", "a* ~b"], ["g2", "c*"]), "b", 1, ["g2", "g1: a*", "g2: c b*"]],
    ["to the right with no group there makes one", layout("g1", ["g1", "a b*"]), "b", 1, ["n1", "g1: a*", "n1: b*"]],
    ["the only tab of the last group stays", layout("g1", ["g1", "a*"]), "a", 1, null],
    ["to the left of the first group stays", layout("g1", ["g1", "a* b"]), "a", -1, null],
    ["to the left, the group left empty goes", layout("g2", ["g1", "a*"], ["g2", "b*"]), "b", -1, ["g1", "g1: a b*"]],
  ])("%s", (_, before, name, step, after) => {
    const moved = withMoved(before, tab(name).id, step, fresh());
    expect(moved && shown(moved)).toEqual(after);
  });
});

describe("the record of open tabs", () => {
  it("keeps the pinned tabs and each group's active one, and gives them back", () => {
    const record = storedForm(layout("g2", ["g1", "a ~b*"], ["g2", "c d*"]));
    expect(record.activeGroup).toBe(1);
    expect(record.groups.map((g) => g.active)).toEqual([0, 1]);
    expect(shown(restoredGroups(record, fresh())!)).toEqual(["n2", "n1: a*", "n2: c d*"]);
  });

  it.each<[string, unknown]>([["nothing stored", null], ["no groups", { groups: 3 }], ["only garbage tabs", { groups: [{ tabs: [1, "x"], active: 0 }] }]])(
    "%s gives nothing back", (_, stored) => {
      expect(restoredGroups(stored, fresh())).toBeNull();
    },
  );
});

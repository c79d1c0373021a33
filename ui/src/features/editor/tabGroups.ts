// What the editor's tab operations do to its groups, apart from the store: closing tabs (the active one
// moves to a neighbour, empty groups go), opening one (beside the active tab, or over the group's preview),
// moving one to the next group, and the stored record of what was open.
import { isRestoredKind, readStoredInput, tabId, type TabInput } from "./tabs";

export interface Tab {
  id: string;
  input: TabInput;
  preview: boolean;
}

export interface Group {
  id: string;
  tabs: Tab[];
  activeId: string | null;
}

export interface StoredTabs {
  groups: Array<{ tabs: TabInput[]; active: number }>;
  activeGroup: number;
}

export type Predicate = (tab: Tab, groupId: string) => boolean;

// Makes a group with a fresh id.
export type NewGroup = (tabs?: Tab[], activeId?: string | null) => Group;

export interface Groups {
  groups: Group[];
  activeGroupId: string;
}

// Removes matching tabs; empty groups go when more than one group exists; always one group left.
export function withoutTabs(state: Groups, match: Predicate, newGroup: NewGroup): Groups {
  let groups = state.groups.map((group) => {
    const tabs = group.tabs.filter((t) => !match(t, group.id));
    if (tabs.length === group.tabs.length) return group;
    let activeId = group.activeId;
    if (activeId !== null && !tabs.some((t) => t.id === activeId)) {
      const old = group.tabs.findIndex((t) => t.id === activeId);
      activeId = tabs.length === 0 ? null : (tabs[Math.min(old, tabs.length - 1)]?.id ?? null);
    }
    return { ...group, tabs, activeId };
  });
  if (groups.length > 1) groups = groups.filter((g) => g.tabs.length > 0);
  if (groups.length === 0) groups = [newGroup()];
  const activeGroupId = groups.some((g) => g.id === state.activeGroupId) ? state.activeGroupId : groups[groups.length - 1]!.id;
  return { groups, activeGroupId };
}

export function findTab(groups: readonly Group[], id: string): { group: Group; index: number } | null {
  for (const group of groups) {
    const index = group.tabs.findIndex((t) => t.id === id);
    if (index >= 0) return { group, index };
  }
  return null;
}

// Opens `tab` in group `target` (the first when there is none such), or shows it where it is already
// open (pinned unless opened as a preview). A new preview takes the place of the group's preview that
// holds no unsaved work; anything else goes right after the active tab.
export function withOpened(state: Groups, tab: Tab, target: string, unsaved: (tab: Tab) => boolean): Groups {
  const { id, preview } = tab;
  const existing = findTab(state.groups, id);
  if (existing) {
    const at = existing.group.id;
    return {
      activeGroupId: at,
      groups: state.groups.map((g) => g.id !== at ? g : {
        ...g,
        activeId: id,
        tabs: preview ? g.tabs : g.tabs.map((t) => (t.id === id ? { ...t, preview: false } : t)),
      }),
    };
  }
  const into = state.groups.some((g) => g.id === target) ? target : state.groups[0]!.id;
  const groups = state.groups.map((g) => {
    if (g.id !== into) return g;
    const previewAt = preview ? g.tabs.findIndex((t) => t.preview && !unsaved(t)) : -1;
    const tabs = [...g.tabs];
    if (previewAt >= 0) tabs[previewAt] = tab;
    else {
      const active = g.tabs.findIndex((t) => t.id === g.activeId);
      tabs.splice(active >= 0 ? active + 1 : tabs.length, 0, tab);
    }
    return { ...g, tabs, activeId: id };
  });
  return { groups, activeGroupId: into };
}

// Moves tab `id` pinned to the end of the next (step 1) or previous (-1) group, the next one made when
// there is none and the tab has company; null when it cannot move.
export function withMoved(state: Groups, id: string, step: 1 | -1, newGroup: NewGroup): Groups | null {
  const found = findTab(state.groups, id);
  if (!found) return null;
  const at = state.groups.findIndex((g) => g.id === found.group.id);
  const neighbour = state.groups[at + step];
  if (!neighbour && (step === -1 || found.group.tabs.length === 1)) return null;
  const tab = { ...found.group.tabs[found.index]!, preview: false };
  const removed = withoutTabs(state, (t, g) => g === found.group.id && t.id === id, newGroup);
  if (neighbour) {
    const receiving = { ...neighbour, tabs: [...neighbour.tabs, tab], activeId: id };
    return { groups: removed.groups.map((g) => (g.id === neighbour.id ? receiving : g)), activeGroupId: receiving.id };
  }
  const receiving = newGroup([tab], id);
  const groups = [...removed.groups];
  const from = groups.findIndex((g) => g.id === found.group.id);
  groups.splice(from + 1, 0, receiving);
  return { groups, activeGroupId: receiving.id };
}

// The record kept of the open tabs: pinned tabs of the kinds that come back, each group's active one.
export function storedForm(state: Groups): StoredTabs {
  return {
    groups: state.groups.map((g) => {
      const kept = g.tabs.filter((t) => isRestoredKind(t.input.kind) && !t.preview);
      const active = kept.findIndex((t) => t.id === g.activeId);
      return { tabs: kept.map((t) => t.input), active: active < 0 ? 0 : active };
    }),
    activeGroup: Math.max(0, state.groups.findIndex((g) => g.id === state.activeGroupId)),
  };
}

// The groups a stored record gives back (garbage and repeats left out), or null when none.
export function restoredGroups(value: unknown, newGroup: NewGroup): Groups | null {
  const stored = value as Partial<StoredTabs> | null | undefined;
  if (!stored || !Array.isArray(stored.groups)) return null;
  const groups: Group[] = [];
  for (const entry of stored.groups) {
    const tabs: Tab[] = [];
    for (const raw of Array.isArray(entry?.tabs) ? entry.tabs : []) {
      const input = readStoredInput(raw);
      if (input && !tabs.some((t) => t.id === tabId(input))) tabs.push({ id: tabId(input), input, preview: false });
    }
    if (tabs.length === 0) continue;
    const index = Math.max(0, Math.min(Number.isInteger(entry.active) ? entry.active : 0, tabs.length - 1));
    groups.push(newGroup(tabs, tabs[index]!.id));
  }
  if (groups.length === 0) return null;
  const at = Math.max(0, Math.min(Number.isInteger(stored.activeGroup) ? stored.activeGroup! : 0, groups.length - 1));
  return { groups, activeGroupId: groups[at]!.id };
}

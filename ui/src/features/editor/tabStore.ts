// Editor groups and their tabs: opening, previews, moving, the closing rule with the save prompt, and
// the per-project record of what was open.
import { createStore, type StoreApi } from "zustand/vanilla";

import { visibleName } from "../../base/fileName";
import { baseName, pathKey, samePath } from "../../base/path";
import type { DialogButton, DialogOptions } from "../widgets";
import { fileInput, isRestoredKind, readStoredInput, tabId, type TabInput } from "./tabs";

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

export interface Reveal {
  tabId: string;
  line: number;
  column?: number;
  endLine?: number;
  endColumn?: number;
  nonce: number;
}

export interface TabState {
  groups: Group[];
  activeGroupId: string;
  reveal: Reveal | null;
  focusNonce: number;
  // The tab whose editor should take the focus once it shows, whatever holds the focus by then.
  focusTab: string | null;
}

export interface OpenOptions {
  preview?: boolean;
  groupId?: string;
  line?: number;
  column?: number;
  endLine?: number;
  endColumn?: number;
  focus?: boolean;
}

export interface TabDeps {
  isDirty(path: string): boolean;
  // False when the save failed (the buffer reported it).
  saveBuffer(path: string): Promise<boolean>;
  dropBuffer(path: string): void;
  showDialog(title: string, options: DialogOptions): Promise<string | undefined>;
  leaveFocusChat(): void;
  load(root: string): unknown;
  save(root: string, value: unknown): void;
}

export interface StoredTabs {
  groups: Array<{ tabs: TabInput[]; active: number }>;
  activeGroup: number;
}

const SAVE_BUTTONS: DialogButton[] = [
  { id: "cancel", label: "Cancelar" },
  { id: "discard", label: "No guardar" },
  { id: "save", label: "Guardar", primary: true },
];

type Predicate = (tab: Tab, groupId: string) => boolean;

export function createTabStore(deps: TabDeps) {
  let counter = 0;
  const newGroup = (tabs: Tab[] = [], activeId: string | null = null): Group => ({ id: `g${++counter}`, tabs, activeId });
  const first = newGroup();
  const store: StoreApi<TabState> = createStore<TabState>()(() => ({ groups: [first], activeGroupId: first.id, reveal: null, focusNonce: 0, focusTab: null }));
  let revealNonce = 0;
  const get = () => store.getState();

  function findTab(id: string): { group: Group; index: number } | null {
    for (const group of get().groups) {
      const index = group.tabs.findIndex((t) => t.id === id);
      if (index >= 0) return { group, index };
    }
    return null;
  }

  // Removes matching tabs; empty groups go when more than one group exists; always one group left.
  function withoutTabs(state: TabState, match: Predicate): Pick<TabState, "groups" | "activeGroupId"> {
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

  // Unsaved work is never provisional: a dirty file opens pinned and a dirty preview is not replaced.
  const unsaved = (input: TabInput) => input.kind === "file" && deps.isDirty(input.path);

  function openTab(input: TabInput, options: OpenOptions = {}): string {
    const id = tabId(input);
    const preview = (options.preview ?? false) && !unsaved(input);
    const state = get();
    let target = options.groupId ?? state.activeGroupId;
    let groups = state.groups;
    const existing = findTab(id);
    if (existing) {
      target = existing.group.id;
      groups = groups.map((g) => g.id !== target ? g : {
        ...g,
        activeId: id,
        tabs: preview ? g.tabs : g.tabs.map((t) => (t.id === id ? { ...t, preview: false } : t)),
      });
    } else {
      if (!groups.some((g) => g.id === target)) target = groups[0]!.id;
      const tab: Tab = { id, input, preview };
      groups = groups.map((g) => {
        if (g.id !== target) return g;
        const previewAt = preview ? g.tabs.findIndex((t) => t.preview && !unsaved(t.input)) : -1;
        const tabs = [...g.tabs];
        if (previewAt >= 0) tabs[previewAt] = tab;
        else {
          const active = g.tabs.findIndex((t) => t.id === g.activeId);
          tabs.splice(active >= 0 ? active + 1 : tabs.length, 0, tab);
        }
        return { ...g, tabs, activeId: id };
      });
    }
    const change: Partial<TabState> = { groups, activeGroupId: target };
    if (options.line !== undefined) {
      change.reveal = { tabId: id, line: options.line, column: options.column, endLine: options.endLine, endColumn: options.endColumn, nonce: ++revealNonce };
    }
    if (options.focus !== false) {
      change.focusNonce = state.focusNonce + 1;
      change.focusTab = id;
    }
    store.setState(change);
    deps.leaveFocusChat();
    return id;
  }

  function move(id: string, step: 1 | -1): void {
    const found = findTab(id);
    if (!found) return;
    const state = get();
    const at = state.groups.findIndex((g) => g.id === found.group.id);
    const neighbour = state.groups[at + step];
    if (!neighbour && (step === -1 || found.group.tabs.length === 1)) return;
    const tab = { ...found.group.tabs[found.index]!, preview: false };
    const removed = withoutTabs(state, (t, g) => g === found.group.id && t.id === id);
    let receiving: Group;
    let groups: Group[];
    if (neighbour) {
      receiving = { ...neighbour, tabs: [...neighbour.tabs, tab], activeId: id };
      groups = removed.groups.map((g) => (g.id === neighbour.id ? receiving : g));
    } else {
      receiving = newGroup([tab], id);
      groups = [...removed.groups];
      const from = groups.findIndex((g) => g.id === found.group.id);
      groups.splice(from + 1, 0, receiving);
    }
    store.setState({ groups, activeGroupId: receiving.id, focusNonce: state.focusNonce + 1, focusTab: id });
  }

  // The save prompt over the dirty file tabs among `tabs`: true to go on closing.
  async function confirmSaveBeforeClose(tabs: Tab[]): Promise<boolean> {
    const paths: string[] = [];
    for (const t of tabs) {
      if (t.input.kind === "file" && deps.isDirty(t.input.path) && !paths.some((p) => samePath(p, (t.input as { path: string }).path))) paths.push(t.input.path);
    }
    if (paths.length === 0) return true;
    const names = paths.map((p) => visibleName(baseName(p)));
    const answer = await deps.showDialog(
      paths.length === 1 ? `¿Guardar los cambios en ${names[0]}?` : `¿Guardar los cambios en ${paths.length} archivos?`,
      { icon: "save", message: paths.length === 1 ? "Si no los guardás, se pierden." : names.join(", "), buttons: SAVE_BUTTONS },
    );
    if (answer === "discard") return true;
    if (answer !== "save") return false;
    for (const path of paths) if (!(await deps.saveBuffer(path))) return false;
    return true;
  }

  async function closeTabs(match: Predicate): Promise<boolean> {
    const collected: Array<{ tab: Tab; group: string }> = [];
    for (const g of get().groups) for (const t of g.tabs) if (match(t, g.id)) collected.push({ tab: t, group: g.id });
    if (collected.length === 0) return true;
    if (!(await confirmSaveBeforeClose(collected.map((c) => c.tab)))) return false;
    const chosen = new Set(collected.map((c) => `${c.group}\n${c.tab.id}`));
    store.setState(withoutTabs(get(), (t, g) => chosen.has(`${g}\n${t.id}`)));
    for (const { tab } of collected) {
      if (tab.input.kind === "file" && fileTabsFor(tab.input.path).length === 0) deps.dropBuffer(tab.input.path);
    }
    return true;
  }

  function fileTabsFor(path: string): Tab[] {
    return get().groups.flatMap((g) => g.tabs.filter((t) => t.input.kind === "file" && samePath(t.input.path, path)));
  }

  function tabsAfter(id: string): Set<Tab> {
    const found = findTab(id);
    return new Set(found ? found.group.tabs.slice(found.index + 1) : []);
  }

  function restoreTabs(root: string): void {
    const stored = deps.load(root) as Partial<StoredTabs> | null | undefined;
    if (!stored || !Array.isArray(stored.groups)) return;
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
    if (groups.length === 0) return;
    const at = Math.max(0, Math.min(Number.isInteger(stored.activeGroup) ? stored.activeGroup! : 0, groups.length - 1));
    store.setState({ groups, activeGroupId: groups[at]!.id });
  }

  function storedForm(state: TabState): StoredTabs {
    return {
      groups: state.groups.map((g) => {
        const kept = g.tabs.filter((t) => isRestoredKind(t.input.kind) && !t.preview);
        const active = kept.findIndex((t) => t.id === g.activeId);
        return { tabs: kept.map((t) => t.input), active: active < 0 ? 0 : active };
      }),
      activeGroup: Math.max(0, state.groups.findIndex((g) => g.id === state.activeGroupId)),
    };
  }

  function persistTabs(root: string): () => void {
    let last = JSON.stringify(storedForm(get()));
    return store.subscribe((state) => {
      const text = JSON.stringify(storedForm(state));
      if (text === last) return;
      last = text;
      deps.save(root, JSON.parse(text));
    });
  }

  function pinTab(id: string): void {
    store.setState((s) => ({ groups: s.groups.map((g) => ({ ...g, tabs: g.tabs.map((t) => (t.id === id ? { ...t, preview: false } : t)) })) }));
  }

  const activeGroup = () => get().groups.find((g) => g.id === get().activeGroupId) ?? get().groups[0]!;

  return {
    store,
    openTab,
    openFile: (path: string, options?: OpenOptions) => openTab(fileInput(path), options),
    pinTab,
    // The first edit of a previewed file keeps its tab.
    pinFile(path: string): void {
      const id = tabId(fileInput(path));
      if (get().groups.some((g) => g.tabs.some((t) => t.id === id && t.preview))) pinTab(id);
    },
    activateTab(groupId: string, id: string): void {
      store.setState((s) => ({ activeGroupId: groupId, groups: s.groups.map((g) => (g.id === groupId ? { ...g, activeId: id } : g)) }));
    },
    focusGroup(groupId: string): void {
      if (get().activeGroupId !== groupId && get().groups.some((g) => g.id === groupId)) store.setState({ activeGroupId: groupId });
    },
    removeTabs(match: Predicate): void {
      store.setState(withoutTabs(get(), match));
    },
    moveTabRight: (id: string) => move(id, 1),
    moveTabLeft: (id: string) => move(id, -1),
    cycleTab(delta: number): void {
      const g = activeGroup();
      if (g.tabs.length < 2) return;
      const at = g.tabs.findIndex((t) => t.id === g.activeId);
      const next = g.tabs[(((at + delta) % g.tabs.length) + g.tabs.length) % g.tabs.length]!;
      store.setState({ groups: get().groups.map((x) => (x.id === g.id ? { ...x, activeId: next.id } : x)) });
    },
    activeGroup,
    activeTab(): Tab | null {
      const g = activeGroup();
      return g.tabs.find((t) => t.id === g.activeId) ?? null;
    },
    fileTabsFor,
    takeFocus(id: string): boolean {
      if (get().focusTab !== id) return false;
      store.setState({ focusTab: null });
      return true;
    },
    takeReveal(id: string): Reveal | null {
      const reveal = get().reveal;
      if (!reveal || reveal.tabId !== id) return null;
      store.setState({ reveal: null });
      return reveal;
    },
    // Renamed on disk: file tabs of `from` get `to`, a group's active tab stays active.
    renameFileTabs(from: string, to: string): void {
      const oldKey = pathKey(from);
      const next = fileInput(to);
      const nextId = tabId(next);
      store.setState((s) => ({
        groups: s.groups.map((g) => ({
          ...g,
          activeId: g.activeId === `file:${oldKey}` ? nextId : g.activeId,
          tabs: g.tabs.map((t) => (t.input.kind === "file" && pathKey(t.input.path) === oldKey ? { ...t, id: nextId, input: next } : t)),
        })),
      }));
    },
    closeTabs,
    closeTab: (id: string) => closeTabs((t) => t.id === id),
    closeActiveTab(): Promise<boolean> {
      const g = activeGroup();
      const id = g.activeId;
      return id === null ? Promise.resolve(true) : closeTabs((t, group) => group === g.id && t.id === id);
    },
    closeOthers(id: string): Promise<boolean> {
      const found = findTab(id);
      return found ? closeTabs((t, g) => g === found.group.id && t.id !== id) : Promise.resolve(true);
    },
    closeToTheRight(id: string): Promise<boolean> {
      const after = tabsAfter(id);
      return closeTabs((t) => after.has(t));
    },
    closeSaved(groupId: string | null): Promise<boolean> {
      return closeTabs((t, g) => (groupId === null || g === groupId) && !(t.input.kind === "file" && deps.isDirty(t.input.path)));
    },
    closeAll(groupId: string | null): Promise<boolean> {
      return closeTabs((_t, g) => groupId === null || g === groupId);
    },
    restoreTabs,
    persistTabs,
    storedForm,
  };
}

export type TabApi = ReturnType<typeof createTabStore>;

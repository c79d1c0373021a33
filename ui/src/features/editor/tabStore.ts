// Editor groups and their tabs: opening, previews, moving, the closing rule with the save prompt, and
// the per-project record of what was open.
import { createStore, type StoreApi } from "zustand/vanilla";

import { visibleName } from "../../base/fileName";
import { baseName, pathKey, samePath } from "../../base/path";
import type { DialogButton, DialogOptions } from "../widgets";
import {
  findTab as findIn, restoredGroups, storedForm, withMoved, withOpened, withoutTabs, type Group, type Predicate, type Tab,
} from "./tabGroups";
import { fileInput, tabId, type TabInput } from "./tabs";

export type { Group, StoredTabs, Tab } from "./tabGroups";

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

const SAVE_BUTTONS: DialogButton[] = [
  { id: "cancel", label: "Cancelar" },
  { id: "discard", label: "No guardar" },
  { id: "save", label: "Guardar", primary: true },
];

export function createTabStore(deps: TabDeps) {
  let counter = 0;
  const newGroup = (tabs: Tab[] = [], activeId: string | null = null): Group => ({ id: `g${++counter}`, tabs, activeId });
  const first = newGroup();
  const store: StoreApi<TabState> = createStore<TabState>()(() => ({ groups: [first], activeGroupId: first.id, reveal: null, focusNonce: 0, focusTab: null }));
  let revealNonce = 0;
  const get = () => store.getState();

  const findTab = (id: string) => findIn(get().groups, id);
  const closeMatching = (state: TabState, match: Predicate) => withoutTabs(state, match, newGroup);

  // Unsaved work is never provisional: a dirty file opens pinned and a dirty preview is not replaced.
  const unsaved = (input: TabInput) => input.kind === "file" && deps.isDirty(input.path);

  function openTab(input: TabInput, options: OpenOptions = {}): string {
    const id = tabId(input);
    const preview = (options.preview ?? false) && !unsaved(input);
    const state = get();
    const change: Partial<TabState> = withOpened(state, { id, input, preview }, options.groupId ?? state.activeGroupId, (t) => unsaved(t.input));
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
    const state = get();
    const moved = withMoved(state, id, step, newGroup);
    if (moved) store.setState({ ...moved, focusNonce: state.focusNonce + 1, focusTab: id });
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
    store.setState(closeMatching(get(), (t, g) => chosen.has(`${g}\n${t.id}`)));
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
    const restored = restoredGroups(deps.load(root), newGroup);
    if (restored) store.setState(restored);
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
      store.setState(closeMatching(get(), match));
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

// A group's row of tabs and its action buttons, with the tab menu.
import { useEffect, useRef } from "react";
import { useStore } from "zustand";

import { fileIcon } from "../../base/fileIcon";
import { visibleName } from "../../base/fileName";
import { baseName, dirName, pathKey, relativePath } from "../../base/path";
import { DECORATION_LETTERS, gitDecoration, gitSeam, repoOf, statusEntryOf } from "../git";
import { FileName, Icon, IconButton, openContextMenu, openMenuBelow, type MenuItem } from "../widgets";
import { sendToChat } from "./chatLink";
import { buffers, tabs } from "./instance";
import { PATH_DRAG_TYPE } from "./drag";
import { TAB_ICONS, tabTitle } from "./tabs";
import type { Group, Tab } from "./tabStore";

export interface TabBarHooks {
  root: string | null;
  titleOf?: (tab: Tab) => string | null;
  busy?: (tab: Tab) => boolean;
  revealInExplorer: (path: string) => void;
  copyText: (text: string) => void;
}

const addFileToChat = (path: string) => sendToChat({ kind: "file", path });

function tabMenu(tab: Tab, group: Group, hooks: TabBarHooks): MenuItem[] {
  const items: MenuItem[] = [
    { label: "Cerrar", icon: "close", keys: "ctrl+w", run: () => void tabs.closeTab(tab.id) },
    { label: "Cerrar las demás", run: () => void tabs.closeOthers(tab.id) },
    { label: "Cerrar las de la derecha", run: () => void tabs.closeToTheRight(tab.id) },
    { label: "Cerrar las guardadas", run: () => void tabs.closeSaved(group.id) },
    { label: "Cerrar todas", run: () => void tabs.closeAll(group.id) },
    { separator: true },
    { label: "Mover al grupo de la derecha", icon: "split-horizontal", run: () => tabs.moveTabRight(tab.id) },
    { label: "Mover al grupo de la izquierda", run: () => tabs.moveTabLeft(tab.id) },
  ];
  if (tab.input.kind === "file") {
    const path = tab.input.path;
    items.push(
      { separator: true },
      { label: "Copiar ruta", icon: "copy", run: () => hooks.copyText(path) },
      { label: "Copiar ruta relativa", run: () => hooks.copyText(hooks.root ? relativePath(hooks.root, path) : path) },
      { label: "Mostrar en el explorador", run: () => hooks.revealInExplorer(path) },
      { label: "Agregar al chat", icon: "sparkle", run: () => addFileToChat(path) },
    );
  }
  return items;
}

function TabItem({ tab, group, hooks, hint }: { tab: Tab; group: Group; hooks: TabBarHooks; hint: string | null }) {
  const path = tab.input.kind === "file" ? tab.input.path : null;
  const dirty = useStore(buffers.store, (s) => (path ? !!s.dirty[pathKey(path)] : false));
  useStore(gitSeam, (s) => s.version);
  const deco = path ? gitDecoration(path) : null;
  const active = group.activeId === tab.id;
  const title = hooks.titleOf?.(tab) ?? tabTitle(tab.input);
  const classes = ["tab", active ? "active" : "", tab.preview ? "preview" : "", dirty ? "dirty" : "", deco ? `git-${deco}` : ""].filter(Boolean).join(" ");
  let icon;
  if (hooks.busy?.(tab)) icon = <Icon name="loading" spin />;
  else if (path) {
    const f = fileIcon(path);
    icon = <i className={`codicon codicon-${f.icon} file-icon`} style={{ color: f.color }} aria-hidden="true" />;
  } else icon = <Icon name={TAB_ICONS[tab.input.kind as Exclude<typeof tab.input.kind, "file">]} />;
  return (
    <div className={classes} role="tab" aria-selected={active} title={visibleName(path ?? title)} data-tab-id={tab.id}
      draggable={path !== null}
      onDragStart={(e) => {
        if (path) e.dataTransfer.setData(PATH_DRAG_TYPE, path);
      }}
      onMouseDown={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          void tabs.closeTab(tab.id);
        } else if (e.button === 0) tabs.activateTab(group.id, tab.id);
      }}
      onDoubleClick={() => tabs.pinTab(tab.id)}
      onContextMenu={(e) => openContextMenu(e, tabMenu(tab, group, hooks))}>
      {icon}
      <span className="tab-label"><FileName text={title} /></span>
      {hint ? <span className="tab-hint"><FileName text={hint} /></span> : null}
      {deco ? <span className="tab-deco">{DECORATION_LETTERS[deco]}</span> : null}
      <button type="button" className="tab-close" title="Cerrar (Ctrl+W)" aria-label="Cerrar (Ctrl+W)"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          void tabs.closeTab(tab.id);
        }}>
        {dirty ? <span className="dirty-dot" /> : <Icon name="close" />}
      </button>
    </div>
  );
}

export function TabBar({ group, hooks }: { group: Group; hooks: TabBarHooks }) {
  useStore(gitSeam, (s) => s.version);
  const active = group.tabs.find((t) => t.id === group.activeId) ?? null;
  const strip = useRef<HTMLDivElement>(null);
  // A tab opened or chosen past the strip's edge is brought into sight, scrolling the strip alone.
  useEffect(() => {
    const row = strip.current;
    const tab = row?.querySelector(".tab.active");
    if (!row || !tab) return;
    const outer = row.getBoundingClientRect();
    const inner = tab.getBoundingClientRect();
    if (inner.left < outer.left) row.scrollLeft -= outer.left - inner.left;
    else if (inner.right > outer.right) row.scrollLeft += inner.right - outer.right;
  }, [group.activeId, group.tabs.length]);
  const names = new Map<string, number>();
  for (const t of group.tabs) if (t.input.kind === "file") names.set(baseName(t.input.path), (names.get(baseName(t.input.path)) ?? 0) + 1);
  const hintOf = (t: Tab) => {
    if (t.input.kind !== "file" || (names.get(baseName(t.input.path)) ?? 0) < 2) return null;
    const rel = hooks.root ? relativePath(hooks.root, t.input.path) : t.input.path;
    return baseName(dirName(rel)) || null;
  };
  const activePath = active?.input.kind === "file" ? active.input.path : null;
  const repo = activePath ? repoOf(activePath) : null;
  return (
    <div className="tab-bar">
      <div className="tab-strip" role="tablist" ref={strip}
        onWheel={(e) => {
          if (e.deltaY !== 0) e.currentTarget.scrollLeft += e.deltaY;
        }}>
        {group.tabs.map((t) => <TabItem key={t.id} tab={t} group={group} hooks={hooks} hint={hintOf(t)} />)}
      </div>
      <div className="tab-actions">
        {activePath && repo && statusEntryOf(activePath) ? (
          <IconButton icon="git-compare" title="Ver cambios de git de este archivo"
            onClick={() => tabs.openTab({ kind: "diff", repo, path: relativePath(repo, activePath), staged: false })} />
        ) : null}
        {activePath ? <IconButton icon="sparkle" title="Agregar al chat (Ctrl+L)" onClick={() => addFileToChat(activePath)} /> : null}
        {active ? <IconButton icon="split-horizontal" title="Mover al grupo de la derecha" onClick={() => tabs.moveTabRight(active.id)} /> : null}
        <IconButton icon="ellipsis" title="Más"
          onClick={(e) => openMenuBelow(e.currentTarget, [
            { label: "Cerrar todas", run: () => void tabs.closeAll(group.id) },
            { label: "Cerrar las guardadas", run: () => void tabs.closeSaved(group.id) },
          ])} />
      </div>
    </div>
  );
}
